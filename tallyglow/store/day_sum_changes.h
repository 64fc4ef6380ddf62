#pragma once
// The changes that the store's writes make to its day sums, added up in
// memory and written at the write's commit: one row per day, provider,
// model, project and prompt class touched, instead of one per event.
//
//   changes.add(EventRow::of(statement, 0), -1);   // an event removed
//   changes.add(inserted, +1);                      // an event written
//   changes.apply(db);                              // inside the same transaction
//
// Sums are kept exact in 128 bits; one beyond 64 bits is written as a real
// number, which marks the day sum as overflowed (reports then read events).

#include <compare>
#include <cstdint>
#include <map>

#include "base/error.h"
#include "tallyglow/database/sqlite.h"

namespace store {

// The columns of an event row that EventRow::of reads, in its order.
#define TALLYGLOW_EVENT_ROW_COLUMNS                                                                    \
  "day, provider, model_id, project_id, input_tokens, cache_read_tokens, cache_write_tokens, output_tokens, " \
  "total_tokens"

// An event row's columns that its day sum is keyed by and adds up.
struct EventRow {
  int64_t Day = 0;
  int64_t Provider = 0;
  int64_t Model = 0;
  int64_t Project = 0;
  int64_t Input = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
  int64_t Output = 0;
  int64_t Total = 0;

  // The nine columns day, provider, model_id, project_id, input_tokens,
  // cache_read_tokens, cache_write_tokens, output_tokens, total_tokens from
  // the statement's column `first` on.
  static EventRow of(const sqlite::Statement& row, int first);
};

class DaySumChanges {
 public:
  void add(const EventRow& row, int sign);
  // Writes the changes (removing day sums left with no event) and forgets them.
  base::Status apply(sqlite::Database& db);
  void clear() { m_changes.clear(); }

 private:
  struct Key {
    int64_t Day, Provider, Model, Project, PromptClass;
    auto operator<=>(const Key&) const = default;
  };
  // Wide enough that no store's events can overflow it.
  __extension__ typedef __int128 Wide;
  struct Change {
    Wide Events = 0, Input = 0, CacheRead = 0, CacheWrite = 0, Output = 0, Total = 0;
  };
  std::map<Key, Change> m_changes;
};

}  // namespace store
