#include "tallyglow/cli/daily_command.h"

#include "tallyglow/cli/collect_command.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/window_days.h"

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
  auto results = executeCollect({options->sync.Generate.DBPath, options->providers});
  if (!results) return base::fail(results.error());
  printCollectResults(console.out, *results);
  return publish::syncGitHub(options->sync, console.out);
}

}  // namespace cli
