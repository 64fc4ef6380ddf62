#include "tallyglow/store/store.h"

#include <fmt/format.h>

#include "tallyglow/store/schema.h"

namespace store {
namespace {

// The sums per day and provider (and model: its name is the eighth column,
// in byte order), from a day on or of one day. Sums saturate: a hostile
// count can make a figure large, never negative.
std::string usageQuery(Store::Grouping grouping, bool oneDay) {
  const bool byModel = grouping == Store::Grouping::model;
  return fmt::format(
      "SELECT e.day, e.provider, sat_sum(e.input_tokens), sat_sum(e.cache_read_tokens), "
      "sat_sum(e.cache_write_tokens), sat_sum(e.output_tokens), sat_sum(e.total_tokens){} "
      "FROM events AS e{} WHERE e.day {} ? GROUP BY e.day, e.provider{} ORDER BY {}e.provider ASC{}",
      byModel ? ", m.name" : "", byModel ? " JOIN models AS m ON m.id = e.model_id" : "", oneDay ? "=" : ">=",
      byModel ? ", e.model_id" : "", oneDay ? "" : "e.day ASC, ", byModel ? ", m.name ASC" : "");
}

const std::string& usageQueryText(Store::Grouping grouping, bool oneDay) {
  static const std::string texts[2][2] = {
      {usageQuery(Store::Grouping::provider, false), usageQuery(Store::Grouping::provider, true)},
      {usageQuery(Store::Grouping::model, false), usageQuery(Store::Grouping::model, true)}};
  return texts[grouping == Store::Grouping::model ? 1 : 0][oneDay ? 1 : 0];
}

base::Result<std::vector<model::DailyUsageRow>> queryRows(sqlite::Database& db, std::string_view sql,
                                                          std::string_view day, const char* context) {
  std::vector<model::DailyUsageRow> rows;
  auto read = db.forEachRow(sql, {dayNumber(day)}, [&](const sqlite::Statement& row) -> base::Status {
    rows.push_back(model::DailyUsageRow{.Day = dayKeyText(row.columnInt64(0)),
                                        .Provider = std::string(providerName(row.columnInt64(1))),
                                        .InputTokens = row.columnInt64(2),
                                        .CacheReadTokens = row.columnInt64(3),
                                        .CacheWriteTokens = row.columnInt64(4),
                                        .OutputTokens = row.columnInt64(5),
                                        .TotalTokens = row.columnInt64(6),
                                        .Model = row.columnCount() > 7 ? row.columnText(7) : std::string(),
                                        .Machine = {},
                                        .CostUSD = {}});
    return {};
  });
  if (!read) return base::wrapFail(context, read.error());
  return rows;
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageSince(std::string_view sinceDay, Grouping grouping) {
  return queryRows(m_db, usageQueryText(grouping, false), sinceDay, "query daily usage");
}

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageForDay(std::string_view day, Grouping grouping) {
  return queryRows(m_db, usageQueryText(grouping, true), day, "query day usage");
}

}  // namespace store
