#pragma once
// The scan driver: every assistant asked for, each to its end.
//
//   const auto env = collect::Environment::ofProcess();
//   auto outcomes = collect::scanEach(store, collect::locateAssistants(env, {"codex", "claude"}));
//
// Each assistant's reader compares every source's size and modification
// time with the stored state, re-reads only changed sources and replaces
// their events in one transaction per source. Sources that vanished keep
// their events.

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/scan_types.h"
#include "tallyglow/collect/scan/assistants.h"
#include "tallyglow/model/types.h"
#include "tallyglow/store/store.h"

namespace collect {

// What one assistant's scan came to.
struct ScanOutcome {
  model::Provider Provider;
  base::Result<CollectResult> Result;
};
using OnScanned = std::function<void(const ScanOutcome&)>;

// The scans of the assistants, in the order given, started when made: each
// lists its folders from then on, so that they are listed while the store
// is opened. run() scans each to its end: one's failure (its data's place
// unknown, a reading error) does not stop the others (what it stored
// before failing stays stored), and the store keeps each one's last
// failure. onScanned hears of each as it ends.
//
//   collect::Scans scans(*located, settings);
//   auto store = store::Store::open(path);
//   auto outcomes = scans.run(*store, onScanned);
class Scans {
 public:
  Scans(const std::vector<LocatedAssistant>& assistants, const ScanSettings& settings);
  std::vector<ScanOutcome> run(store::Store& store, const OnScanned& onScanned = {});

 private:
  std::vector<LocatedAssistant> m_assistants;
  ScanSettings m_settings;
  std::vector<std::unique_ptr<Scanner>> m_scanners;  // none where the place is unknown
};

// The same in one call, the store open already.
std::vector<ScanOutcome> scanEach(store::Store& store, const std::vector<LocatedAssistant>& assistants,
                                  const ScanSettings& settings = {}, const OnScanned& onScanned = {});

}  // namespace collect
