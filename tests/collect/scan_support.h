#pragma once
// Scans as the collect command does, with the places read from this
// process's environment (which the tests set).

#include <vector>

#include "tallyglow/collect/scan/scan_each.h"

namespace testing_support {

// One result per assistant; the first failure in the order given is the error.
inline base::Result<std::vector<collect::CollectResult>> scanAll(store::Store& store,
                                                                 const std::vector<model::Provider>& providers,
                                                                 const collect::ScanSettings& settings = {}) {
  auto located = collect::locateAssistants(collect::Environment::ofProcess(), providers);
  if (!located) return base::fail(located.error());
  std::vector<collect::CollectResult> results;
  for (collect::ScanOutcome& outcome : collect::scanEach(store, *located, settings)) {
    if (!outcome.Result) return base::fail(outcome.Result.error());
    results.push_back(*outcome.Result);
  }
  return results;
}

}  // namespace testing_support
