#pragma once
// What a --jobs value stands for.

#include <algorithm>
#include <thread>

namespace collect {

// The threads a jobs value stands for: itself, or one per core for 0.
inline int threadsForJobs(int jobs) {
  return jobs > 0 ? jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace collect
