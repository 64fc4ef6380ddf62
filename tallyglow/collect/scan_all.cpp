#include "tallyglow/collect/scanner.h"

#include "base/quote.h"

namespace collect {

base::Result<std::vector<ScanOutcome>> scanEach(store::Store& store, const std::vector<model::Provider>& providers,
                                                const ScanSettings& settings, const OnScanned& onScanned) {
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
  for (auto& scanner : scanners) scanner->prepare(store, settings);
  std::vector<ScanOutcome> outcomes;
  for (size_t i = 0; i < scanners.size(); ++i) {
    ScanOutcome outcome{providers[i], scanners[i]->collect(store, settings)};
    // Kept for doctor; a store that cannot take the note is no reason to
    // hide the outcome itself.
    (void)store.setLastFailure(providers[i], outcome.Result ? std::string() : outcome.Result.error().message());
    if (onScanned) onScanned(outcome);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

base::Result<std::vector<CollectResult>> scanAll(store::Store& store,
                                                 const std::vector<model::Provider>& providers,
                                                 const ScanSettings& settings) {
  auto outcomes = scanEach(store, providers, settings);
  if (!outcomes) return base::fail(outcomes.error());
  std::vector<CollectResult> results;
  for (ScanOutcome& outcome : *outcomes) {
    if (!outcome.Result) return base::fail(outcome.Result.error());
    results.push_back(*outcome.Result);
  }
  return results;
}

}  // namespace collect
