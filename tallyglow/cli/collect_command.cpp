#include "tallyglow/cli/collect_command.h"

#include <unistd.h>

#include <iostream>

#include "base/quote.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/progress_line.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/cli/report_output.h"

namespace cli {
namespace {

// More readers than this only wait on the disk and the one writer.
constexpr int64_t kMaxJobs = 64;

struct CollectFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  std::string db;
  std::string provider;
  int64_t jobs = 0;
};

void declareCollectFlags(FlagSet& flags, CollectFlags& values) {
  addDBOption(flags, &values.db, values.defaultDB);
  flags.addString("provider", &values.provider, "all", "all|codex|claude|opencode");
  flags.addInt("jobs", &values.jobs, 0, "files read at once (0: one per core, three at most)");
}

}  // namespace

std::vector<OptionInfo> collectOptions() { return optionsDeclaredBy(declareCollectFlags); }

base::Result<std::vector<model::Provider>> parseProviders(std::string_view value) {
  // "all" scans Codex first, as it always has: its sessions are the fewest files.
  if (value == "all") return std::vector<model::Provider>{model::kCodex, model::kClaude, model::kOpenCode};
  if (collect::findAssistant(value) != nullptr) return std::vector<model::Provider>{model::Provider(value)};
  return base::failf("unsupported provider {}", base::quote(value));
}

base::Result<std::optional<base::Error>> executeCollect(const CollectOptions& options, const CollectReporter& report,
                                                        collect::ScanProgress* progress) {
  // Where each assistant keeps its data is read from the environment here, once.
  auto assistants = collect::locateAssistants(collect::Environment::ofProcess(), options.Providers);
  if (!assistants) return base::fail(assistants.error());
  const collect::ScanSettings settings{.Progress = progress, .Jobs = static_cast<int>(options.Jobs)};
  // The assistants' folders are listed while the store opens.
  collect::Scans scans(*assistants, settings);
  auto store = store::Store::open(options.DBPath, store::Store::Access::readWrite, options.LegacyDBPath);
  if (!store) return base::fail(store.error());
  std::optional<base::Error> failed;
  scans.run(*store, [&](const collect::ScanOutcome& outcome) {
    if (outcome.Result) {
      report.scanned(*outcome.Result);
      return;
    }
    // Every failure but the last is told here; the last is the command's error.
    if (failed) report.failed(*failed);
    failed = base::wrapError(outcome.Provider, outcome.Result.error());
  });
  store->close();
  return failed;
}

base::Status runCollect(Args args, Console& console) {
  FlagSet flags("collect", console.err);
  CollectFlags values;
  declareCollectFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return known;
  if (values.jobs < 0 || values.jobs > kMaxJobs) return base::failf("--jobs must be between 0 and {}", kMaxJobs);
  auto providers = parseProviders(values.provider);
  if (!providers) return base::fail(providers.error());
  const CollectOptions options{.DBPath = values.db,
                               .Providers = std::move(*providers),
                               .Jobs = values.jobs,
                               .LegacyDBPath = store::legacyDBPathIfAny()};
  // Standard error is the process's own: a line there only when it is a terminal.
  ProgressLine progress(console.err, &console.err == &std::cerr && ::isatty(STDERR_FILENO) == 1);
  const CollectReporter report{
      .scanned =
          [&](const collect::CollectResult& result) {
            progress.finish();
            printCollectResults(console.out, {result});
            console.out.flush();
            printCollectWarnings(console.err, result);
          },
      .failed =
          [&](const base::Error& error) {
            progress.finish();
            console.err << "error: " << error.message() << "\n";
          },
  };
  auto collected = executeCollect(options, report, &progress);
  progress.finish();
  if (!collected) return base::fail(collected.error());
  if (*collected) return base::fail(**collected);
  return {};
}

}  // namespace cli
