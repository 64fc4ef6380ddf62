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

base::Result<std::vector<model::DailyUsageRow>> queryRows(sqlite::Database& db, const char* sql,
                                                          std::string_view day, const char* context) {
  std::vector<model::DailyUsageRow> rows;
  auto read = db.forEachRow(sql, {dayNumber(day)}, [&](const sqlite::Statement& row) -> base::Status {
    rows.push_back(model::DailyUsageRow{dayKeyText(row.columnInt64(0)), providerName(row.columnInt64(1)),
                                        row.columnInt64(2), row.columnInt64(3), row.columnInt64(4),
                                        row.columnInt64(5), row.columnInt64(6)});
    return {};
  });
  if (!read) return base::wrapFail(context, read.error());
  return rows;
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> Store::DailyUsageSince(std::string_view sinceDay) {
  return queryRows(m_db, kDailyUsageSince, sinceDay, "query daily usage");
}

base::Result<std::vector<model::DailyUsageRow>> Store::DailyUsageForDay(std::string_view day) {
  return queryRows(m_db, kDailyUsageForDay, day, "query day usage");
}

}  // namespace store
