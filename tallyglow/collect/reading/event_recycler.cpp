#include "tallyglow/collect/reading/event_recycler.h"

#include <mutex>
#include <utility>

namespace collect {
namespace {

struct Held {
  std::mutex mutex;
  std::vector<std::vector<model::UsageEvent>> batches;
};

Held& held() {
  static Held instance;
  return instance;
}

}  // namespace

void EventRecycler::give(std::vector<model::UsageEvent>&& batch) {
  if (batch.capacity() == 0 || batch.capacity() > kMaxEvents) return;
  std::vector<model::UsageEvent> dropped;
  {
    Held& h = held();
    const std::lock_guard lock(h.mutex);
    if (h.batches.size() < kKept) {
      h.batches.push_back(std::move(batch));
      return;
    }
    dropped = std::move(batch);
  }
  // Freed outside the lock.
}

std::vector<model::UsageEvent> EventRecycler::take() {
  Held& h = held();
  const std::lock_guard lock(h.mutex);
  if (h.batches.empty()) return {};
  std::vector<model::UsageEvent> batch = std::move(h.batches.back());
  h.batches.pop_back();
  return batch;
}

}  // namespace collect
