#include "tallyglow/store/day_sum_changes.h"

#include <limits>

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr const char* kAddToDaySum =
    "INSERT INTO day_sums (day, provider, model_id, project_id, prompt_class, events, input_tokens, "
    "cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT DO UPDATE SET events = events + excluded.events, "
    "input_tokens = input_tokens + excluded.input_tokens, "
    "cache_read_tokens = cache_read_tokens + excluded.cache_read_tokens, "
    "cache_write_tokens = cache_write_tokens + excluded.cache_write_tokens, "
    "output_tokens = output_tokens + excluded.output_tokens, total_tokens = total_tokens + excluded.total_tokens";
constexpr const char* kDropEmptyDaySum =
    "DELETE FROM day_sums WHERE day = ? AND provider = ? AND model_id = ? AND project_id = ? AND prompt_class = ? "
    "AND events <= 0";

template <typename Wide>
void bindAmount(sqlite::Statement& stmt, int index, Wide value) {
  constexpr Wide kMax = std::numeric_limits<int64_t>::max();
  constexpr Wide kMin = std::numeric_limits<int64_t>::min();
  if (value > kMax || value < kMin) {
    stmt.bind(index, static_cast<double>(value));
  } else {
    stmt.bind(index, static_cast<int64_t>(value));
  }
}

}  // namespace

EventRow EventRow::of(const sqlite::Statement& row, int first) {
  return EventRow{row.columnInt64(first),     row.columnInt64(first + 1), row.columnInt64(first + 2),
                  row.columnInt64(first + 3), row.columnInt64(first + 4), row.columnInt64(first + 5),
                  row.columnInt64(first + 6), row.columnInt64(first + 7), row.columnInt64(first + 8)};
}

void DaySumChanges::add(const EventRow& row, int sign) {
  const Key key{row.Day, row.Provider, row.Model, row.Project, promptClass(row.Input + row.CacheRead + row.CacheWrite)};
  Change& change = m_changes[key];
  change.Events += sign;
  change.Input += static_cast<Wide>(sign) * row.Input;
  change.CacheRead += static_cast<Wide>(sign) * row.CacheRead;
  change.CacheWrite += static_cast<Wide>(sign) * row.CacheWrite;
  change.Output += static_cast<Wide>(sign) * row.Output;
  change.Total += static_cast<Wide>(sign) * row.Total;
}

base::Status DaySumChanges::apply(sqlite::Database& db) {
  auto addTo = db.cached(kAddToDaySum);
  if (!addTo) return base::wrapFail("write day sums", addTo.error());
  auto dropEmpty = db.cached(kDropEmptyDaySum);
  if (!dropEmpty) return base::wrapFail("write day sums", dropEmpty.error());
  for (const auto& [key, change] : m_changes) {
    if (change.Events == 0 && change.Total == 0 && change.Input == 0 && change.Output == 0 &&
        change.CacheRead == 0 && change.CacheWrite == 0) {
      continue;  // an event taken away and written again as it was
    }
    sqlite::Statement& add = **addTo;
    add.reset();
    int index = 1;
    for (int64_t part : {key.Day, key.Provider, key.Model, key.Project, key.PromptClass}) add.bind(index++, part);
    for (Wide amount : {change.Events, change.Input, change.CacheRead, change.CacheWrite, change.Output,
                            change.Total}) {
      bindAmount(add, index++, amount);
    }
    if (auto done = add.run(); !done) return base::wrapFail("write day sums", done.error());
    if (change.Events < 0) {
      sqlite::Statement& drop = **dropEmpty;
      drop.reset();
      index = 1;
      for (int64_t part : {key.Day, key.Provider, key.Model, key.Project, key.PromptClass}) drop.bind(index++, part);
      if (auto done = drop.run(); !done) return base::wrapFail("write day sums", done.error());
    }
  }
  (*addTo)->reset();
  (*dropEmpty)->reset();
  m_changes.clear();
  return {};
}

}  // namespace store
