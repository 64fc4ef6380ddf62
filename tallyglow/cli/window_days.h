#pragma once
// The --days of the commands that draw a window: one entry per day is built
// in memory, so the window is limited to a century.

#include <cstdint>

#include "base/error.h"

namespace cli {

inline constexpr int64_t kMaxWindowDays = 36600;

inline base::Status checkWindowDays(int64_t days) {
  if (days < 1) return base::fail("--days must be positive");
  if (days > kMaxWindowDays) return base::failf("--days must be at most {}", kMaxWindowDays);
  return {};
}

}  // namespace cli
