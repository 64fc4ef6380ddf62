#include "tallyglow/cli/collect_command.h"

#include <unistd.h>

#include <iostream>

#include "base/quote.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/progress_line.h"
#include "tallyglow/cli/report_output.h"

namespace cli {
namespace {

// More readers than this only wait on the disk and the one writer.
constexpr int64_t kMaxJobs = 64;

}  // namespace

base::Result<std::vector<model::Provider>> parseProviders(std::string_view value) {
  if (value == "all") return std::vector<model::Provider>{model::kCodex, model::kClaude, model::kOpenCode};
  if (model::IsValid(model::Provider(value))) return std::vector<model::Provider>{model::Provider(value)};
  return base::failf("unsupported provider {}", base::quote(value));
}

base::Result<std::vector<collect::CollectResult>> executeCollect(const CollectOptions& options,
                                                                 collect::ScanProgress* progress) {
  auto store = store::Store::Open(options.DBPath);
  if (!store) return base::fail(store.error());
  const collect::ScanSettings settings{.Progress = progress, .Jobs = static_cast<int>(options.Jobs)};
  auto results = collect::ScanAll(*store, options.Providers, settings);
  store->Close();
  return results;
}

base::Status runCollect(Args args, Console& console) {
  auto defaultDB = store::DefaultDBPath();
  if (!defaultDB) return base::fail(defaultDB.error());
  FlagSet flags("collect", console.err);
  CollectOptions options;
  std::string provider;
  flags.addString("db", &options.DBPath, *defaultDB, "sqlite database path");
  flags.addString("provider", &provider, "all", "all|codex|claude|opencode");
  flags.addInt("jobs", &options.Jobs, 0, "files read at once (0: one per core)");
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (options.Jobs < 0 || options.Jobs > kMaxJobs) return base::failf("--jobs must be between 0 and {}", kMaxJobs);
  auto providers = parseProviders(provider);
  if (!providers) return base::fail(providers.error());
  options.Providers = std::move(*providers);
  // Standard error is the process's own: a line there only when it is a terminal.
  ProgressLine progress(console.err, &console.err == &std::cerr && ::isatty(STDERR_FILENO) == 1);
  auto results = executeCollect(options, &progress);
  progress.finish();
  if (!results) return base::fail(results.error());
  printCollectResults(console.out, *results);
  return {};
}

}  // namespace cli
