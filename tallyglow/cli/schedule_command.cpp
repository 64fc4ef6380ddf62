#include "tallyglow/cli/schedule_command.h"

#include "base/files.h"
#include "base/time.h"
#include "tallyglow/cli/collect_command.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/export/heatmap_svg.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/export/json_text.h"
#include "tallyglow/cli/publish_options.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/schedule/scheduler.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

// Its defaults name this binary, this folder and the default store.
struct ScheduleInstallFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  base::Result<std::string> binary = base::executablePath();
  base::Result<std::string> cwd = base::absolutePath(".");
  schedule::ScheduleInstallOptions options;
  SyncFlagValues shared;
};

void declareScheduleInstallFlags(FlagSet& flags, ScheduleInstallFlags& values) {
  schedule::ScheduleInstallOptions& o = values.options;
  flags.addString("time", &o.Time, "00:05", "daily local time in HH:MM");
  flags.addInt("interval", &o.Interval, 0, "sync interval in seconds; overrides --time when set");
  flags.addString("binary", &o.BinaryPath, values.binary.value_or(""), "tallyglow binary path");
  flags.addString("provider", &o.Provider, "all", "all|codex|claude|opencode");
  // The job runs "run daily", so it takes the same publishing options.
  SyncFlagValues defaults;
  defaults.repoDir = values.cwd.value_or(".");
  defaults.db = values.defaultDB.value_or("");
  defineSyncFlags(flags, values.shared, defaults);
}

struct ScheduleStatusFlags {
  bool json = false;
};

void declareScheduleStatusFlags(FlagSet& flags, ScheduleStatusFlags& values) {
  flags.addBool("json", &values.json, false, "emit JSON");
}

}  // namespace

std::vector<OptionInfo> scheduleInstallOptions() { return optionsDeclaredBy(declareScheduleInstallFlags); }
std::vector<OptionInfo> scheduleStatusOptions() { return optionsDeclaredBy(declareScheduleStatusFlags); }

base::Result<schedule::ScheduleInstallOptions> parseScheduleInstallOptions(Args args, Console& console) {
  ScheduleInstallFlags values;
  if (!values.defaultDB) return base::fail(values.defaultDB.error());
  if (!values.binary) return base::wrapFail("resolve current binary", values.binary.error());
  if (!values.cwd) return base::fail(values.cwd.error());
  FlagSet flags("schedule install", console.err);
  declareScheduleInstallFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  schedule::ScheduleInstallOptions o = std::move(values.options);
  const SyncFlagValues& shared = values.shared;
  o.RepoDir = shared.repoDir;
  o.ProfileRepoDir = shared.profileRepoDir;
  o.DBPath = shared.db;
  o.Days = shared.days;
  o.OutputDir = shared.outputDir;
  o.Remote = shared.remote;
  o.Branch = shared.branch;
  o.ProfileRemote = shared.profileRemote;
  o.ProfileBranch = shared.profileBranch;
  o.ProfileAsset = shared.profileAsset;
  o.Theme = shared.theme;
  o.Machine = shared.machine;
  if (shared.renameMachine) {
    return base::fail("--rename-machine is done once, by hand: run sync github with it, then install the schedule");
  }
  if (!o.Machine.empty()) {
    if (auto valid = exporter::checkMachineName(o.Machine); !valid) return base::fail(valid.error());
  }
  if (auto theme = exporter::parseTheme(o.Theme); !theme) return base::fail(theme.error());
  if (auto days = checkWindowDays(o.Days); !days) return base::fail(days.error());
  if (o.Interval < 0) return base::fail("--interval must be non-negative");
  if (auto providers = parseProviders(o.Provider); !providers) return base::fail(providers.error());

  for (std::string* path : {&o.BinaryPath, &o.RepoDir, &o.ProfileRepoDir}) {
    if (path == &o.ProfileRepoDir && path->empty()) continue;
    auto absolute = base::absolutePath(*path);
    if (!absolute) return base::fail(absolute.error());
    *path = *absolute;
  }
  return o;
}

base::Status runScheduleInstall(Args args, Console& console) {
  auto options = parseScheduleInstallOptions(args, console);
  if (!options) return base::fail(options.error());
  schedule::ScheduleTrigger trigger{0, 0, options->Interval};
  if (options->Interval == 0) {
    auto parsed = schedule::parseScheduleTime(options->Time);
    if (!parsed) return base::fail(parsed.error());
    trigger = *parsed;
  }
  auto scheduler = schedule::makeScheduler();
  if (!scheduler) return base::fail(scheduler.error());
  auto path = (*scheduler)->install(trigger, schedule::launchAgentProgramArgs(*options), options->RepoDir);
  if (!path) return base::fail(path.error());
  if (trigger.Interval > 0) {
    console.out << fmt::format("installed sync schedule: {} every {} seconds\n", *path, trigger.Interval);
  } else {
    console.out << fmt::format("installed daily schedule: {} at {:02}:{:02}\n", *path, trigger.Hour, trigger.Minute);
  }
  console.out << "launch label: " << schedule::kLaunchLabel << "\n";
  return {};
}

// The status as a document for programs (the tray app): what the prose
// form says, where a line echoed from the scheduler's tool cannot fake it.
std::string scheduleStatusJSON(const std::optional<schedule::ScheduleStatus>& status) {
  if (!status) return "{\n  \"installed\": false,\n  \"loaded\": false\n}\n";
  // When the job runs next, where it is known: the tray counts down to it.
  const std::string next =
      status->nextRun ? fmt::format(",\n  \"next_run\": {}", exporter::jsonString(base::localRFC3339(*status->nextRun))) : "";
  return fmt::format("{{\n  \"installed\": true,\n  \"loaded\": {},\n  \"path\": {}{}\n}}\n",
                     status->loaded ? "true" : "false", exporter::jsonString(status->path), next);
}

base::Status runScheduleStatus(Args args, Console& console) {
  for (const std::string& arg : args) {
    if (!arg.starts_with("-")) return base::fail("schedule status does not accept arguments");
  }
  FlagSet flags("schedule status", console.err);
  ScheduleStatusFlags values;
  declareScheduleStatusFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  const bool json = values.json;
  auto scheduler = schedule::makeScheduler();
  if (!scheduler) return base::fail(scheduler.error());
  auto status = (*scheduler)->status();
  if (!status) return base::fail(status.error());
  if (json) {
    console.out << scheduleStatusJSON(*status);
    return {};
  }
  if (!*status) {
    console.out << "schedule not installed\n";
    return {};
  }
  console.out << (*scheduler)->fileLabel() << ": " << (*status)->path << "\n";
  console.out << "loaded: " << ((*status)->loaded ? "true" : "false") << "\n";
  console.out << (*status)->output;
  return {};
}

base::Status runScheduleRemove(Args args, Console& console) {
  if (!args.empty()) return base::fail("schedule remove does not accept arguments");
  auto scheduler = schedule::makeScheduler();
  if (!scheduler) return base::fail(scheduler.error());
  auto removed = (*scheduler)->remove();
  if (!removed) return base::fail(removed.error());
  if (!*removed) {
    console.out << "schedule not installed\n";
    return {};
  }
  console.out << "removed daily schedule: " << **removed << "\n";
  return {};
}

}  // namespace cli
