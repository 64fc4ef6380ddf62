#pragma once
// Batches of events handed back once the store has taken them, so that the
// batches readers fill next reuse their memory: a reply's identity, model,
// folder and path are written over strings that already have room, and a
// transcript of a million replies allocates (on the reader) and frees (on
// the writer) almost nothing per reply.
//
//   std::vector<model::UsageEvent> batch = EventRecycler::take();  // may be empty
//   ... fill it (write over its events, see fillEvent) and hand it over ...
//   EventRecycler::give(std::move(batch));                          // once stored
//
// At most kKept batches are held, of at most kMaxEvents events each; any
// other batch given is freed. Safe to call from any thread.

#include <cstddef>
#include <vector>

#include "tallyglow/model/types.h"

namespace collect {

class EventRecycler {
 public:
  static constexpr size_t kKept = 2;
  static constexpr size_t kMaxEvents = 8192;

  static void give(std::vector<model::UsageEvent>&& batch);
  // A batch given back earlier, its events as they were; empty when none is held.
  static std::vector<model::UsageEvent> take();
};

}  // namespace collect
