#include "tallyglow/cli/daily_command.h"

#include "tallyglow/cli/collect_command.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/publish_options.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/store/store.h"

namespace cli {

namespace {

// The sync options (their defaults those of sync github) and --provider.
struct DailyFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  SyncFlagValues values;
  std::string provider;
};

void declareDailyFlags(FlagSet& flags, DailyFlags& flagValues) {
  SyncFlagValues defaults;
  defaults.db = flagValues.defaultDB.value_or("");
  defineSyncFlags(flags, flagValues.values, defaults);
  flags.addString("provider", &flagValues.provider, "all", "all|codex|claude|opencode");
}

}  // namespace

std::vector<OptionInfo> runDailyOptions() { return optionsDeclaredBy(declareDailyFlags); }

base::Result<DailyOptions> parseDailyOptions(Args args, Console& console) {
  FlagSet flags("run daily", console.err);
  DailyFlags flagValues;
  if (!flagValues.defaultDB) return base::fail(flagValues.defaultDB.error());
  declareDailyFlags(flags, flagValues);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  const SyncFlagValues& values = flagValues.values;
  const std::string& provider = flagValues.provider;
  if (auto days = checkWindowDays(values.days); !days) return base::fail(days.error());
  auto providers = parseProviders(provider);
  if (!providers) return base::fail(providers.error());
  auto sync = syncOptionsFrom(values);
  if (!sync) return base::fail(sync.error());
  return DailyOptions{std::move(*sync), std::move(*providers)};
}

base::Status runDailyCommand(Args args, Console& console) {
  auto options = parseDailyOptions(args, console);
  if (!options) return base::fail(options.error());
  const CollectReporter report{
      .scanned =
          [&](const collect::CollectResult& result) {
            printCollectResults(console.out, {result});
            printCollectWarnings(console.err, result);
          },
      .failed = [&](const base::Error& error) { console.err << "error: " << error.message() << "\n"; },
  };
  // Every assistant is collected; a failure of any leaves the repository
  // alone, so that nothing half collected is published.
  auto collected = executeCollect({.DBPath = options->sync.Generate.DBPath,
                                   .Providers = options->providers,
                                   .Jobs = 0,
                                   .LegacyDBPath = options->sync.Generate.LegacyDBPath},
                                  report);
  if (!collected) return base::fail(collected.error());
  if (*collected) return base::fail(**collected);
  return publish::syncGitHub(options->sync, console.out);
}

}  // namespace cli
