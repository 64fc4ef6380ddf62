#pragma once
// What a --jobs value stands for.

#include <algorithm>

namespace collect {

// The processors this process may run on: those of its CPU affinity (a
// container's or taskset's share, not the whole machine's), at least 1.
int usableCores();

// One writer stores what the readers read, and three readers keep it busy:
// with more, a cold collect took longer and held more memory (on 15 cores,
// 0.70 s and 67 MB with a reader per core against 0.49 s and 42 MB).
constexpr int kMostThreadsByDefault = 3;

// The threads a jobs value stands for: itself, or one per usable core for
// 0, kMostThreadsByDefault at most.
inline int threadsForJobs(int jobs) { return jobs > 0 ? jobs : std::min(usableCores(), kMostThreadsByDefault); }

}  // namespace collect
