#include "tallyglow/store/store.h"

namespace store {
namespace {

constexpr const char* kDailyUsageSince =
    "SELECT day, provider, COALESCE(SUM(input_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
    "COALESCE(SUM(cache_write_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(total_tokens), 0) FROM usage_events WHERE day >= ? "
    "GROUP BY day, provider ORDER BY day ASC, provider ASC";
constexpr const char* kDailyUsageForDay =
    "SELECT day, provider, COALESCE(SUM(input_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
    "COALESCE(SUM(cache_write_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(total_tokens), 0) FROM usage_events WHERE day = ? "
    "GROUP BY day, provider ORDER BY provider ASC";

struct QueryMessages {
  const char* query;
  const char* scan;
  const char* iterate;
};

base::Result<model::DailyUsageRow> readRow(const sqlite::Statement& stmt) {
  for (int column = 0; column < 2; ++column) {
    if (stmt.columnIsNull(column)) return base::fail("converting NULL to string is unsupported");
  }
  for (int column = 2; column < 7; ++column) {
    if (!stmt.columnIsInteger(column)) {
      return base::failf("column {} is not an integer", column);
    }
  }
  return model::DailyUsageRow{stmt.columnText(0),   stmt.columnText(1),   stmt.columnInt64(2),
                              stmt.columnInt64(3), stmt.columnInt64(4), stmt.columnInt64(5),
                              stmt.columnInt64(6)};
}

base::Result<std::vector<model::DailyUsageRow>> queryRows(sqlite::Database& db, const char* sql,
                                                          std::string_view day,
                                                          const QueryMessages& messages) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::wrapFail(messages.query, stmt.error());
  stmt->bind(1, day);
  std::vector<model::DailyUsageRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return base::wrapFail(rows.empty() ? messages.query : messages.iterate, row.error());
    if (!*row) break;
    auto read = readRow(*stmt);
    if (!read) return base::wrapFail(messages.scan, read.error());
    rows.push_back(std::move(*read));
  }
  return rows;
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> Store::DailyUsageSince(std::string_view sinceDay) {
  return queryRows(m_db, kDailyUsageSince, sinceDay,
                   {"query daily usage", "scan daily usage row", "iterate daily usage rows"});
}

base::Result<std::vector<model::DailyUsageRow>> Store::DailyUsageForDay(std::string_view day) {
  return queryRows(m_db, kDailyUsageForDay, day,
                   {"query day usage", "scan day usage row", "iterate day usage rows"});
}

}  // namespace store
