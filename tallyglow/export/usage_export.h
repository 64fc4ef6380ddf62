#pragma once
// One summary per calendar day over a window ending today, and usage.json,
// the document the tray app reads. Its layout is fixed byte for byte.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tallyglow/model/types.h"

namespace exporter {

struct DailySummary {
  std::string Day;
  int64_t TotalTokens = 0;
  std::map<std::string, int64_t> Providers;  // byte order, as written

  friend bool operator==(const DailySummary&, const DailySummary&) = default;
};

struct UsageExport {
  std::string GeneratedAt;
  std::string Timezone;
  int64_t Days = 0;
  std::vector<DailySummary> Rows;
  // A machine file's: the store that wrote it (usage.json has none).
  std::string StoreID = {};
};

// `days` consecutive local dates ending on the date of `now`, oldest first,
// days without rows as zero; rows outside the window are ignored.
std::vector<DailySummary> buildDailySummaries(const std::vector<model::DailyUsageRow>& rows, int64_t days,
                                              const base::Instant& now);

// The document text, ending in one line feed.
std::string usageJSON(const UsageExport& document);

// How the process names its zone: "Local" for the system default, the TZ
// value (leading ":" removed) when it names a loadable zone, else "UTC".
std::string timezoneName();

}  // namespace exporter
