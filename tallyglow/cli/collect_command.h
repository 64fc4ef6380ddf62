#pragma once
// The collect steps, shared with the daily run.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/scan/scan_each.h"

namespace cli {

struct CollectOptions {
  std::string DBPath;
  std::vector<model::Provider> Providers;
  int64_t Jobs = 0;  // files read at once; 0: one per core, three at most
  // The earlier program's database, looked up where the command starts.
  std::optional<std::string> LegacyDBPath = std::nullopt;
};

// "all" is codex, claude, opencode in that order; one exact name is itself.
base::Result<std::vector<model::Provider>> parseProviders(std::string_view value);

// Where a collect tells how each provider's scan ended, as it ends.
struct CollectReporter {
  std::function<void(const collect::CollectResult&)> scanned;
  std::function<void(const base::Error&)> failed;  // all failures but the last
};

// Opens the store, scans every provider, closes the store. A provider's
// failure does not stop the others; the last failure (named by its
// provider: "opencode: ...") is returned as a value, the others go to
// report.failed. The error is for what stops every provider (the store).
base::Result<std::optional<base::Error>> executeCollect(const CollectOptions& options, const CollectReporter& report,
                                                        collect::ScanProgress* progress = nullptr);

}  // namespace cli
