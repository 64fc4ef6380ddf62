#include "tallyglow/export/usage_export.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <unordered_map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/saturating.h"
#include "tallyglow/export/json_text.h"

namespace exporter {
namespace {

bool isZoneFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

bool loadableZone(const std::string& name) {
  if (name.starts_with("/")) return isZoneFile(name);
  if (name == "UTC" || name.find("..") != std::string::npos) return false;
  for (const char* dir : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/",
                          "/etc/zoneinfo/"}) {
    if (isZoneFile(dir + name)) return true;
  }
  return false;
}

// Whether local time is UTC all year (checked now and half a year either side).
bool followsUTC() {
  const std::time_t now = std::time(nullptr);
  for (std::time_t t : {now, now - 182 * 86400, now + 182 * 86400}) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_gmtoff != 0) return false;
  }
  return true;
}

void appendSummary(std::string& text, const DailySummary& summary, bool last) {
  text += "    {\n";
  text += "      \"day\": " + jsonString(summary.Day) + ",\n";
  text += fmt::format("      \"total_tokens\": {},\n", summary.TotalTokens);
  if (summary.Providers.empty()) {
    text += "      \"providers\": {}\n";
  } else {
    text += "      \"providers\": {\n";
    size_t i = 0;
    for (const auto& [provider, tokens] : summary.Providers) {
      text += fmt::format("        {}: {}{}\n", jsonString(provider), tokens,
                          ++i < summary.Providers.size() ? "," : "");
    }
    text += "      }\n";
  }
  text += last ? "    }\n" : "    },\n";
}

}  // namespace

std::vector<DailySummary> buildDailySummaries(const std::vector<model::DailyUsageRow>& rows, int64_t days,
                                              const base::Instant& now) {
  std::unordered_map<std::string, DailySummary> byDay;
  for (const model::DailyUsageRow& row : rows) {
    DailySummary& summary = byDay[row.Day];
    summary.TotalTokens = base::saturatingAdd(summary.TotalTokens, row.TotalTokens);
    summary.Providers[row.Provider] = base::saturatingAdd(summary.Providers[row.Provider], row.TotalTokens);
  }
  std::vector<DailySummary> summaries;
  if (days <= 0) return summaries;
  const base::Date first = base::addDays(base::localDate(now.seconds), -(days - 1));
  summaries.reserve(static_cast<size_t>(days));
  for (int64_t i = 0; i < days; ++i) {
    std::string key = base::dayKey(base::addDays(first, i));
    auto found = byDay.find(key);
    DailySummary summary = found != byDay.end() ? found->second : DailySummary{};
    summary.Day = std::move(key);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::string usageJSON(const UsageExport& document) {
  std::string text = "{\n";
  text += "  \"generated_at\": " + jsonString(document.GeneratedAt) + ",\n";
  text += "  \"timezone\": " + jsonString(document.Timezone) + ",\n";
  text += fmt::format("  \"days\": {},\n", document.Days);
  if (!document.StoreID.empty()) text += "  \"store_id\": " + jsonString(document.StoreID) + ",\n";
  if (document.Rows.empty()) {
    text += "  \"rows\": []\n}\n";
    return text;
  }
  text += "  \"rows\": [\n";
  for (size_t i = 0; i < document.Rows.size(); ++i) {
    appendSummary(text, document.Rows[i], i + 1 == document.Rows.size());
  }
  text += "  ]\n}\n";
  return text;
}

std::string timezoneName() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return isZoneFile("/etc/localtime") ? "Local" : "UTC";
  std::string name = tz;
  if (name.starts_with(":")) name.erase(0, 1);
  if (name.empty()) return "UTC";
  if (loadableZone(name)) return name == "/etc/localtime" ? "Local" : name;
  // Not a zone file: the C library read it as a POSIX rule ("UTC+14",
  // "<+0545>-5:45") or, when it could not, as UTC. The name must say what
  // the day keys use: the rule itself when it moves the clock.
  return followsUTC() ? "UTC" : name;
}

}  // namespace exporter
