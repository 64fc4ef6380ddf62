#pragma once
// The processors this process may use.

namespace base {

// The processors this process may run on: those of its CPU affinity (a
// container's or taskset's share, not the whole machine's), at least 1.
int usableCores();

}  // namespace base
