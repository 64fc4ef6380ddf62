#pragma once

#include <string>

#include "tallyglow/model/types.h"

namespace testing_support {

// An event of the given provider and file with a fixed time and counts.
inline model::UsageEvent makeEvent(const std::string& id, const std::string& provider,
                                   const std::string& file, const std::string& day, int64_t total) {
  model::UsageEvent event;
  event.ID = id;
  event.provider = provider;
  event.SourceFile = file;
  event.EventTime = base::Instant{1735787045, 0, 0};  // 2025-01-02T03:04:05Z
  event.Day = day;
  event.Model = "m";
  event.InputTokens = total;
  event.TotalTokens = total;
  return event;
}

}  // namespace testing_support
