#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/publish_options.h"
#include "tallyglow/cli/subcommand.h"

#include "base/files.h"
#include "tallyglow/publish/machine_name.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

// The option values of sync github, with its defaults (no --db default
// without a home).
struct SyncGitHubFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  SyncFlagValues values;
  bool page = false;
  publish::PageMode pageMode = publish::PageMode::automatic;
};

void declareSyncGitHubFlags(FlagSet& flags, SyncGitHubFlags& flagValues) {
  SyncFlagValues defaults;
  defaults.db = flagValues.defaultDB.value_or("");
  defineSyncFlags(flags, flagValues.values, defaults);
  flags.addBool("page", &flagValues.page, false, kPageHelp);
}

base::Result<SyncGitHubFlags> parseSyncFlags(Args args, Console& console) {
  FlagSet flags("sync github", console.err);
  SyncGitHubFlags flagValues;
  if (!flagValues.defaultDB) return base::fail(flagValues.defaultDB.error());
  declareSyncGitHubFlags(flags, flagValues);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  flagValues.pageMode = pageModeOf(flags, flagValues.page);
  return flagValues;
}

}  // namespace

std::vector<OptionInfo> syncGitHubOptions() { return optionsDeclaredBy(declareSyncGitHubFlags); }

void defineSyncFlags(FlagSet& flags, SyncFlagValues& values, const SyncFlagValues& defaults) {
  flags.addString("repo-dir", &values.repoDir, defaults.repoDir, "git repository directory");
  flags.addString("db", &values.db, defaults.db, "sqlite database path");
  flags.addInt("days", &values.days, defaults.days, "number of local days to export");
  flags.addString("output-dir", &values.outputDir, defaults.outputDir, "output directory relative to repo-dir");
  flags.addString("remote", &values.remote, defaults.remote, "git remote name");
  flags.addString("branch", &values.branch, defaults.branch, "branch to push (defaults to current branch)");
  flags.addString("profile-repo-dir", &values.profileRepoDir, defaults.profileRepoDir,
                  "optional GitHub profile repository directory");
  flags.addString("profile-remote", &values.profileRemote, defaults.profileRemote, "git remote for profile repo");
  flags.addString("profile-branch", &values.profileBranch, defaults.profileBranch,
                  "branch to push for profile repo (defaults to current branch)");
  flags.addString("profile-asset", &values.profileAsset, defaults.profileAsset,
                  "heatmap asset path relative to profile repo");
  flags.addString("theme", &values.theme, defaults.theme, "heatmap colours: light|dark|auto");
  flags.addString("machine", &values.machine, defaults.machine, kMachineHelp);
  flags.addBool("rename-machine", &values.renameMachine, false, kRenameMachineHelp);
}

base::Result<publish::SyncOptions> syncOptionsFrom(const SyncFlagValues& values) {
  auto theme = exporter::parseTheme(values.theme);
  if (!theme) return base::fail(theme.error());
  auto machine = publish::chooseMachine(values.db, values.machine, values.renameMachine);
  if (!machine) return base::fail(machine.error());
  publish::SyncOptions options;
  options.Generate.Theme = *theme;
  options.Generate.Machine = machine->Name;
  options.Generate.PreviousMachine = machine->Previous;
  options.Generate.StoreID = machine->StoreID;
  options.Generate.DBPath = values.db;
  options.Generate.Days = values.days;
  // Appended even when absolute, so the output always lies under the repository.
  options.Generate.OutputDir = base::cleanPath(values.repoDir + "/" + values.outputDir);
  options.Generate.Now = base::now();
  options.Generate.LegacyDBPath = store::legacyDBPathIfAny();
  options.RepoDir = values.repoDir;
  options.Remote = values.remote;
  options.Branch = values.branch;
  options.ProfileRepoDir = values.profileRepoDir;
  options.ProfileRemote = values.profileRemote;
  options.ProfileBranch = values.profileBranch;
  options.ProfileAsset = values.profileAsset;
  return options;
}

base::Result<publish::SyncOptions> parseSyncGitHubOptions(Args args, Console& console) {
  auto flags = parseSyncFlags(args, console);
  if (!flags) return base::fail(flags.error());
  if (auto days = checkWindowDays(flags->values.days); !days) return base::fail(days.error());
  auto options = syncOptionsFrom(flags->values);
  if (options) options->Generate.Page = flags->pageMode;
  return options;
}

base::Status runSyncGitHub(Args args, Console& console) {
  auto options = parseSyncGitHubOptions(args, console);
  if (!options) return base::fail(options.error());
  return publish::syncGitHub(*options, console.out);
}

}  // namespace cli
