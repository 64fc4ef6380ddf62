#include "tallyglow/collect/scan/scan_each.h"

namespace collect {

Scans::Scans(const std::vector<LocatedAssistant>& assistants, const ScanSettings& settings)
    : m_assistants(assistants), m_settings(settings) {
  for (const LocatedAssistant& assistant : m_assistants) {
    m_scanners.push_back(assistant.Where ? assistant.Of->makeScanner(*assistant.Where) : nullptr);
  }
  for (auto& scanner : m_scanners) {
    if (scanner) scanner->start(m_settings);
  }
}

std::vector<ScanOutcome> Scans::run(store::Store& store, const OnScanned& onScanned) {
  for (auto& scanner : m_scanners) {
    if (scanner) scanner->prepare(store, m_settings);
  }
  std::vector<ScanOutcome> outcomes;
  for (size_t i = 0; i < m_scanners.size(); ++i) {
    const LocatedAssistant& assistant = m_assistants[i];
    ScanOutcome outcome{assistant.Of->Name, m_scanners[i] ? m_scanners[i]->collect(store, m_settings)
                                                          : base::Result<CollectResult>(base::fail(assistant.Where.error()))};
    // Kept for doctor; a store that cannot take the note is no reason to
    // hide the outcome itself.
    (void)store.setLastFailure(outcome.Provider, outcome.Result ? std::string() : outcome.Result.error().message());
    if (onScanned) onScanned(outcome);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<ScanOutcome> scanEach(store::Store& store, const std::vector<LocatedAssistant>& assistants,
                                  const ScanSettings& settings, const OnScanned& onScanned) {
  return Scans(assistants, settings).run(store, onScanned);
}

}  // namespace collect
