#include "tallyglow/store/store.h"

namespace store {
namespace {

std::vector<model::DailyUsageRow> usageRows(std::vector<UsageRow>&& rows) {
  std::vector<model::DailyUsageRow> out;
  out.reserve(rows.size());
  for (UsageRow& row : rows) out.push_back(std::move(row.Usage));
  return out;
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageSince(std::string_view sinceDay, Grouping grouping) {
  auto rows = usage(UsageQuery{.SinceDay = std::string(sinceDay), .UntilDay = "9999-12-31",
                               .ByModel = grouping == Grouping::model, .ByProject = false, .PromptLimits = {},
                               .FromEvents = false});
  if (!rows) return base::wrapFail("query daily usage", rows.error());
  return usageRows(std::move(*rows));
}

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageForDay(std::string_view day, Grouping grouping) {
  auto rows = usage(UsageQuery{.SinceDay = std::string(day), .UntilDay = std::string(day),
                               .ByModel = grouping == Grouping::model, .ByProject = false, .PromptLimits = {},
                               .FromEvents = false});
  if (!rows) return base::wrapFail("query day usage", rows.error());
  return usageRows(std::move(*rows));
}

}  // namespace store
