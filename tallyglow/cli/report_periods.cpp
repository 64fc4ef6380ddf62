#include "tallyglow/cli/report_periods.h"

#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/saturating.h"

namespace cli {

std::string_view periodName(Period period) {
  switch (period) {
    case Period::day: return "day";
    case Period::week: return "week";
    case Period::month: return "month";
  }
  return "day";
}

base::Date periodStart(const base::Date& date, Period period) {
  using namespace std::chrono;
  switch (period) {
    case Period::day: return date;
    case Period::week: {
      const unsigned fromMonday = weekday(sys_days(date)).iso_encoding() - 1;
      return base::addDays(date, -static_cast<int64_t>(fromMonday));
    }
    case Period::month: return date.year() / date.month() / day(1);
  }
  return date;
}

std::string periodKey(const base::Date& date, Period period) {
  using namespace std::chrono;
  switch (period) {
    case Period::day: return base::dayKey(date);
    case Period::week: {
      // The week belongs to the year of its Thursday.
      const base::Date thursday = base::addDays(periodStart(date, Period::week), 3);
      const sys_days firstOfYear = sys_days(thursday.year() / January / 1);
      const auto week = (sys_days(thursday) - firstOfYear).count() / 7 + 1;
      return fmt::format("{:04}-W{:02}", static_cast<int>(thursday.year()), week);
    }
    case Period::month:
      return fmt::format("{:04}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
  }
  return base::dayKey(date);
}

std::optional<double> addCosts(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return std::nullopt;
  return *a + *b;
}

std::vector<model::DailyUsageRow> sumByPeriod(const std::vector<model::DailyUsageRow>& rows, Period period) {
  if (period == Period::day) return rows;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, model::DailyUsageRow> sums;
  for (const model::DailyUsageRow& row : rows) {
    const auto date = base::parseDayKey(row.Day);
    if (!date) continue;
    const std::string key = periodKey(*date, period);
    model::DailyUsageRow& sum = sums[{key, row.Machine, row.Provider, row.Model}];
    if (sum.Day.empty()) {
      sum.Day = key;
      sum.Machine = row.Machine;
      sum.Provider = row.Provider;
      sum.Model = row.Model;
      sum.CostUSD = row.CostUSD;
    } else {
      sum.CostUSD = addCosts(sum.CostUSD, row.CostUSD);
    }
    sum.InputTokens = base::saturatingAdd(sum.InputTokens, row.InputTokens);
    sum.CacheReadTokens = base::saturatingAdd(sum.CacheReadTokens, row.CacheReadTokens);
    sum.CacheWriteTokens = base::saturatingAdd(sum.CacheWriteTokens, row.CacheWriteTokens);
    sum.OutputTokens = base::saturatingAdd(sum.OutputTokens, row.OutputTokens);
    sum.TotalTokens = base::saturatingAdd(sum.TotalTokens, row.TotalTokens);
  }
  std::vector<model::DailyUsageRow> out;
  for (auto& [key, sum] : sums) out.push_back(std::move(sum));
  return out;
}

}  // namespace cli
