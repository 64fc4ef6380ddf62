#pragma once
// What a --jobs value stands for.

namespace collect {

// The processors this process may run on: those of its CPU affinity (a
// container's or taskset's share, not the whole machine's), at least 1.
int usableCores();

// The threads a jobs value stands for: itself, or one per usable core for 0.
inline int threadsForJobs(int jobs) { return jobs > 0 ? jobs : usableCores(); }

}  // namespace collect
