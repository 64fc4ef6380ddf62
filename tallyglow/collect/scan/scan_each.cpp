#include "tallyglow/collect/scan/scan_each.h"

#include <memory>

namespace collect {

std::vector<ScanOutcome> scanEach(store::Store& store, const std::vector<LocatedAssistant>& assistants,
                                  const ScanSettings& settings, const OnScanned& onScanned) {
  std::vector<std::unique_ptr<Scanner>> scanners;
  for (const LocatedAssistant& assistant : assistants) {
    scanners.push_back(assistant.Where ? assistant.Of->makeScanner(*assistant.Where) : nullptr);
  }
  for (auto& scanner : scanners) {
    if (scanner) scanner->prepare(store, settings);
  }
  std::vector<ScanOutcome> outcomes;
  for (size_t i = 0; i < scanners.size(); ++i) {
    const LocatedAssistant& assistant = assistants[i];
    ScanOutcome outcome{assistant.Of->Name, scanners[i] ? scanners[i]->collect(store, settings)
                                                        : base::Result<CollectResult>(base::fail(assistant.Where.error()))};
    // Kept for doctor; a store that cannot take the note is no reason to
    // hide the outcome itself.
    (void)store.setLastFailure(outcome.Provider, outcome.Result ? std::string() : outcome.Result.error().message());
    if (onScanned) onScanned(outcome);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace collect
