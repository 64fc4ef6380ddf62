#include "tallyglow/collect/scanner.h"

#include "base/quote.h"

namespace collect {

base::Result<std::vector<CollectResult>> ScanAll(store::Store& store,
                                                 const std::vector<model::Provider>& providers,
                                                 const ScanSettings& settings) {
  std::vector<std::unique_ptr<Scanner>> scanners;
  for (const model::Provider& provider : providers) {
    if (provider == model::kCodex) {
      scanners.push_back(makeCodexScanner());
    } else if (provider == model::kClaude) {
      scanners.push_back(makeClaudeScanner());
    } else if (provider == model::kOpenCode) {
      scanners.push_back(makeOpenCodeScanner());
    } else {
      return base::failf("unsupported provider {}", base::quote(provider));
    }
  }
  for (auto& scanner : scanners) scanner->Prepare(store, settings);
  std::vector<CollectResult> results;
  for (auto& scanner : scanners) {
    auto result = scanner->Collect(store, settings);
    if (!result) return base::fail(result.error());
    results.push_back(*result);
  }
  return results;
}

}  // namespace collect
