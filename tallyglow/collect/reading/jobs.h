#pragma once
// What a --jobs value stands for.

#include <algorithm>

#include "base/cores.h"

namespace collect {

// One writer stores what the readers read, and three readers keep it busy:
// with more, a cold collect took longer and held more memory (on 15 cores,
// 0.70 s and 67 MB with a reader per core against 0.49 s and 42 MB).
constexpr int kMostThreadsByDefault = 3;

// The threads a jobs value stands for: itself, or one per usable core for
// 0, kMostThreadsByDefault at most.
inline int threadsForJobs(int jobs) {
  return jobs > 0 ? jobs : std::min(base::usableCores(), kMostThreadsByDefault);
}

}  // namespace collect
