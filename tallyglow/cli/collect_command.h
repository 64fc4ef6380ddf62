#pragma once
// The collect steps, shared with the daily run.

#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/scanner.h"

namespace cli {

struct CollectOptions {
  std::string DBPath;
  std::vector<model::Provider> Providers;
  int64_t Jobs = 0;  // files read at once; 0: one per core
};

// "all" is codex, claude, opencode in that order; one exact name is itself.
base::Result<std::vector<model::Provider>> parseProviders(std::string_view value);

// Opens the store, scans, closes the store.
base::Result<std::vector<collect::CollectResult>> executeCollect(const CollectOptions& options,
                                                                 collect::ScanProgress* progress = nullptr);

}  // namespace cli
