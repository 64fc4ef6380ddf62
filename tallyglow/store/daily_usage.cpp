#include "tallyglow/store/store.h"

#include "tallyglow/store/schema.h"

namespace store {
namespace {

// Sums saturate: a hostile count can make a figure large, never negative.
constexpr const char* kDailyUsageSince =
    "SELECT day, provider, sat_sum(input_tokens), sat_sum(cache_read_tokens), "
    "sat_sum(cache_write_tokens), sat_sum(output_tokens), sat_sum(total_tokens) "
    "FROM events WHERE day >= ? GROUP BY day, provider ORDER BY day ASC, provider ASC";
constexpr const char* kDailyUsageForDay =
    "SELECT day, provider, sat_sum(input_tokens), sat_sum(cache_read_tokens), "
    "sat_sum(cache_write_tokens), sat_sum(output_tokens), sat_sum(total_tokens) "
    "FROM events WHERE day = ? GROUP BY day, provider ORDER BY provider ASC";
// Per model: the model's name is the eighth column, in byte order.
constexpr const char* kModelUsageSince =
    "SELECT e.day, e.provider, sat_sum(e.input_tokens), sat_sum(e.cache_read_tokens), "
    "sat_sum(e.cache_write_tokens), sat_sum(e.output_tokens), sat_sum(e.total_tokens), m.name "
    "FROM events AS e JOIN models AS m ON m.id = e.model_id WHERE e.day >= ? "
    "GROUP BY e.day, e.provider, e.model_id ORDER BY e.day ASC, e.provider ASC, m.name ASC";
constexpr const char* kModelUsageForDay =
    "SELECT e.day, e.provider, sat_sum(e.input_tokens), sat_sum(e.cache_read_tokens), "
    "sat_sum(e.cache_write_tokens), sat_sum(e.output_tokens), sat_sum(e.total_tokens), m.name "
    "FROM events AS e JOIN models AS m ON m.id = e.model_id WHERE e.day = ? "
    "GROUP BY e.day, e.provider, e.model_id ORDER BY e.provider ASC, m.name ASC";

base::Result<std::vector<model::DailyUsageRow>> queryRows(sqlite::Database& db, const char* sql,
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
                                        .Machine = {}});
    return {};
  });
  if (!read) return base::wrapFail(context, read.error());
  return rows;
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageSince(std::string_view sinceDay, Grouping grouping) {
  return queryRows(m_db, grouping == Grouping::model ? kModelUsageSince : kDailyUsageSince, sinceDay,
                   "query daily usage");
}

base::Result<std::vector<model::DailyUsageRow>> Store::dailyUsageForDay(std::string_view day, Grouping grouping) {
  return queryRows(m_db, grouping == Grouping::model ? kModelUsageForDay : kDailyUsageForDay, day,
                   "query day usage");
}

}  // namespace store
