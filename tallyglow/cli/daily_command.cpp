#include "tallyglow/cli/daily_command.h"

#include "tallyglow/cli/collect_command.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/publish_options.h"

namespace cli {

base::Result<DailyOptions> parseDailyOptions(Args args, Console& console) {
  auto defaults = syncGitHubDefaults(console);
  if (!defaults) return base::fail(defaults.error());
  FlagSet flags("run daily", console.err);
  SyncFlagValues values;
  std::string provider;
  defineSyncFlags(flags, values, *defaults);
  flags.addString("provider", &provider, "all", "all|codex|claude|opencode");
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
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
  auto collected = executeCollect({options->sync.Generate.DBPath, options->providers}, report);
  if (!collected) return base::fail(collected.error());
  if (*collected) return base::fail(**collected);
  return publish::syncGitHub(options->sync, console.out);
}

}  // namespace cli
