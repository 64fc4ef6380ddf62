#pragma once
// The records every part of tallyglow passes around.

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"

namespace model {

// An assistant: exactly "codex", "claude" or "opencode", compared byte for byte.
using Provider = std::string;

inline constexpr const char* kCodex = "codex";
inline constexpr const char* kClaude = "claude";
inline constexpr const char* kOpenCode = "opencode";

bool isValid(const Provider& provider);

// No reply, session or database holds a quadrillion tokens: a count beyond
// that is not usage, and the line or row holding it is invalid. Together
// with sums that saturate, no total can wrap or turn negative.
inline constexpr int64_t kMaxTokenCount = 1'000'000'000'000'000;
inline bool plausibleCount(int64_t count) { return count <= kMaxTokenCount; }

// One billed exchange with an assistant.
struct UsageEvent {
  std::string ID;
  std::string Provider;  // a model::Provider
  std::string SourceFile;
  base::Instant EventTime;
  std::string Day;  // local date at collection time; all grouping uses it
  std::string Model;
  int64_t InputTokens = 0;
  int64_t CacheReadTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
  // The folder the assistant worked in, as it wrote it; empty when unknown.
  std::string Project;

  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

// A line of a source passed over because it is too long to hold usage.
struct SkippedLine {
  int64_t Line = 0;   // 1-based
  int64_t Bytes = 0;  // without its line end

  friend bool operator==(const SkippedLine&, const SkippedLine&) = default;
};

// The sums of one local day and one provider (and, when asked for, one model
// or one machine; empty otherwise).
struct DailyUsageRow {
  std::string Day;
  std::string Provider;  // a model::Provider
  int64_t InputTokens = 0;
  int64_t CacheReadTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
  std::string Model;
  std::string Machine;
  // US dollars at list prices, when asked for; nullopt when a model of the
  // row has no price (or none was asked for).
  std::optional<double> CostUSD;

  friend bool operator==(const DailyUsageRow&, const DailyUsageRow&) = default;
};

}  // namespace model
