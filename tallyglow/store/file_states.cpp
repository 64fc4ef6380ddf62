#include "tallyglow/store/store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <span>
#include <utility>

#include "base/quote.h"

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr const char* kSelectFileState =
    "SELECT s.provider, s.path, s.size_bytes, s.mod_unix_ms, r.file, r.offset, r.lines, r.digest, r.state "
    "FROM sources AS s LEFT JOIN resume_points AS r ON r.source_id = s.id AND r.size_bytes = s.size_bytes "
    "AND r.mod_unix_ms = s.mod_unix_ms WHERE s.provider = ? AND s.path = ?";
constexpr const char* kSelectSizesAndTimesFrom =
    "SELECT path, size_bytes, mod_unix_ms FROM sources WHERE provider = ?1 AND path >= ?2 ORDER BY path";
// A seek costs about as much as this many steps of the pass.
constexpr int kDenseSteps = 4;
// While paths come sparse, every this many seeks one step is tried first.
constexpr int kProbeEvery = 8;
constexpr const char* kSelectSource = "SELECT id FROM sources WHERE provider = ? AND path = ?";
// A source with the resume point its stored state holds, if any.
constexpr const char* kSelectResumedSource =
    "SELECT s.id, r.file, r.offset, r.digest FROM sources AS s LEFT JOIN resume_points AS r "
    "ON r.source_id = s.id AND r.size_bytes = s.size_bytes AND r.mod_unix_ms = s.mod_unix_ms "
    "WHERE s.provider = ? AND s.path = ?";
constexpr const char* kDeleteResumePoint = "DELETE FROM resume_points WHERE source_id = ?";
constexpr const char* kInsertResumePoint =
    "INSERT INTO resume_points (source_id, file, size_bytes, mod_unix_ms, offset, lines, digest, state) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Until a replacement commits, its source holds no size.
constexpr const char* kInsertSource =
    "INSERT INTO sources (provider, path, size_bytes, mod_unix_ms) VALUES (?, ?, -1, -1) RETURNING id";
constexpr const char* kUnsetSourceState = "UPDATE sources SET size_bytes = -1, mod_unix_ms = -1 WHERE id = ?";
constexpr const char* kDeleteSourceEvents =
    "DELETE FROM events WHERE source_id = ? RETURNING " TALLYGLOW_EVENT_ROW_COLUMNS;
constexpr const char* kSetSourceState = "UPDATE sources SET size_bytes = ?, mod_unix_ms = ? WHERE id = ?";
constexpr const char* kSelectModel = "SELECT id FROM models WHERE name = ?";
constexpr const char* kInsertModel = "INSERT INTO models (name) VALUES (?) RETURNING id";
constexpr const char* kSelectProject = "SELECT id FROM projects WHERE path = ?";
constexpr const char* kInsertProject = "INSERT INTO projects (path) VALUES (?) RETURNING id";
// The columns of an event, in the order both events (after its row id) and
// copies hold them.
#define TALLYGLOW_EVENT_COLUMNS                                                                  \
  "identity, source_id, provider, day, unix_time, model_id, input_tokens, cache_read_tokens, " \
  "cache_write_tokens, output_tokens, total_tokens, project_id"

// A reply's first copy goes straight in; only when the identity is stored
// already does the insert compare copies. Several events go in at once (one
// statement's overhead, not one per event), in the order they are listed.
// OR IGNORE, which passes over only a stored identity here (no column is
// ever NULL), lets SQLite write several rows without a journal of the
// statement's own, which ON CONFLICT would keep (a copy of every page it
// changes). A statement holds kInsertRun events or, for a file's last few,
// a smaller power of two (most files hold fewer than kInsertRun replies).
constexpr size_t kInsertRun = 32;
const std::array<std::string, 6> kInsertEventRuns = [] {
  std::array<std::string, 6> runs;
  for (size_t power = 0; power < runs.size(); ++power) {
    std::string& sql = runs[power];
    sql = "INSERT OR IGNORE INTO events (" TALLYGLOW_EVENT_COLUMNS ") VALUES ";
    for (size_t i = 0; i < (size_t{1} << power); ++i) sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?)";
  }
  return runs;
}();
static_assert(size_t{1} << 5 == kInsertRun);
constexpr const char* kSelectKeptID = "SELECT id FROM events WHERE identity = ?";
constexpr const char* kSelectKept =
    "SELECT e.source_id, e.output_tokens, e.total_tokens, s.path, e.day, e.provider, e.model_id, e.project_id, "
    "e.input_tokens, e.cache_read_tokens, e.cache_write_tokens, e.output_tokens, e.total_tokens "
    "FROM events AS e JOIN sources AS s ON s.id = e.source_id WHERE e.identity = ?";
constexpr const char* kReplaceKept =
    "UPDATE events SET identity = ?1, source_id = ?2, provider = ?3, day = ?4, unix_time = ?5, model_id = ?6, "
    "input_tokens = ?7, cache_read_tokens = ?8, cache_write_tokens = ?9, output_tokens = ?10, "
    "total_tokens = ?11, project_id = ?12 WHERE identity = ?1";
constexpr const char* kSetAsideKept =
    "INSERT OR REPLACE INTO copies (" TALLYGLOW_EVENT_COLUMNS ") "
    "SELECT " TALLYGLOW_EVENT_COLUMNS " FROM events WHERE identity = ?";
// One copy per reply and source: a later line of the same file replaces it
// unless it is less complete.
constexpr const char* kKeepCopy =
    "INSERT INTO copies (" TALLYGLOW_EVENT_COLUMNS ") "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (identity, source_id) DO UPDATE SET provider = excluded.provider, day = excluded.day, "
    "unix_time = excluded.unix_time, model_id = excluded.model_id, input_tokens = excluded.input_tokens, "
    "cache_read_tokens = excluded.cache_read_tokens, cache_write_tokens = excluded.cache_write_tokens, "
    "output_tokens = excluded.output_tokens, total_tokens = excluded.total_tokens, project_id = excluded.project_id "
    "WHERE excluded.output_tokens > copies.output_tokens OR (excluded.output_tokens = copies.output_tokens "
    "AND excluded.total_tokens >= copies.total_tokens)";
constexpr const char* kAnyCopies = "SELECT EXISTS (SELECT 1 FROM copies)";
constexpr const char* kDeleteSourceCopies = "DELETE FROM copies WHERE source_id = ?";
constexpr const char* kKeptWithCopies =
    "SELECT e.identity FROM events AS e WHERE e.source_id = ? "
    "AND EXISTS (SELECT 1 FROM copies AS c WHERE c.identity = e.identity)";
// The best remaining copy of a reply takes the place of the one removed.
constexpr const char* kPromoteCopy =
    "INSERT INTO events (" TALLYGLOW_EVENT_COLUMNS ") "
    "SELECT c.* FROM copies AS c JOIN sources AS s ON s.id = c.source_id WHERE c.identity = ? "
    "ORDER BY c.output_tokens DESC, c.total_tokens DESC, s.path ASC LIMIT 1 RETURNING source_id, " TALLYGLOW_EVENT_ROW_COLUMNS;
constexpr const char* kDeleteCopy = "DELETE FROM copies WHERE identity = ? AND source_id = ?";
constexpr const char* kAwaitingIDs = "SELECT source_id FROM awaited_parents";
constexpr const char* kDeleteAwaiting = "DELETE FROM awaited_parents WHERE source_id = ?";
constexpr const char* kInsertAwaiting = "INSERT OR REPLACE INTO awaited_parents (source_id, session, parent) VALUES (?, ?, ?)";
// The few rows first (CROSS JOIN keeps that order), each source by its id:
// not every source of the provider in the order of their paths.
constexpr const char* kAwaitingSources =
    "SELECT s.path, a.session, a.parent FROM awaited_parents AS a CROSS JOIN sources AS s ON s.id = a.source_id "
    "WHERE s.provider = ?";
constexpr const char* kDeleteSkippedLines = "DELETE FROM skipped_lines WHERE source_id = ?";
#undef TALLYGLOW_EVENT_COLUMNS
constexpr const char* kInsertSkippedLine =
    "INSERT OR REPLACE INTO skipped_lines (source_id, line, bytes) VALUES (?, ?, ?)";

EventRow eventRow(const model::UsageEvent& event, const EventNames& names) {
  return EventRow{dayNumber(event.Day),  providerCode(event.Provider), names.Model,
                  names.Project,         event.InputTokens,            event.CacheReadTokens,
                  event.CacheWriteTokens, event.OutputTokens,          event.TotalTokens};
}

// An event's columns, made once per event for its row and its day sum,
// bound as the run'th of a statement's events.
void bindEvent(sqlite::Statement& stmt, int64_t identity, int64_t sourceID, const EventRow& row, int64_t unixTime,
               size_t run = 0) {
  const int at = static_cast<int>(run * 12);
  stmt.bind(at + 1, identity);
  stmt.bind(at + 2, sourceID);
  stmt.bind(at + 3, row.Provider);
  stmt.bind(at + 4, row.Day);
  stmt.bind(at + 5, unixTime);
  stmt.bind(at + 6, row.Model);
  stmt.bind(at + 7, row.Input);
  stmt.bind(at + 8, row.CacheRead);
  stmt.bind(at + 9, row.CacheWrite);
  stmt.bind(at + 10, row.Output);
  stmt.bind(at + 11, row.Total);
  stmt.bind(at + 12, row.Project);
}

}  // namespace

base::Result<std::optional<FileState>> Store::fileState(std::string_view provider,
                                                        std::string_view path) {
  // Asked once per file on every collect: the statement is prepared once.
  auto stmt = m_db.cached(kSelectFileState);
  if (!stmt) return base::wrapFail("query file state", stmt.error());
  (*stmt)->bind(1, provider);
  (*stmt)->bind(2, path);
  auto row = (*stmt)->step();
  if (!row) return base::wrapFail("query file state", row.error());
  std::optional<store::FileState> state;
  if (*row) {
    state = store::FileState{(*stmt)->columnText(0), (*stmt)->columnText(1), (*stmt)->columnInt64(2),
                             (*stmt)->columnInt64(3)};
    if (!(*stmt)->columnIsNull(4)) {
      state->Resume = ResumePoint{(*stmt)->columnText(4), (*stmt)->columnInt64(5), (*stmt)->columnInt64(6),
                                  (*stmt)->columnText(7), (*stmt)->columnBlob(8)};
    }
  }
  (*stmt)->reset();  // no read left open between calls
  return state;
}

base::Result<Store::SizesAndTimes> Store::sizesAndTimes(std::string_view provider) {
  auto stmt = m_db.prepare(kSelectSizesAndTimesFrom);
  if (!stmt) return base::wrapFail("query file state", stmt.error());
  return SizesAndTimes(std::move(*stmt), std::string(provider));
}

base::Result<std::optional<Store::SizeAndTime>> Store::SizesAndTimes::find(std::string_view path) {
  if (!m_started || path < m_asked) {
    if (auto sought = seek(path); !sought) return base::fail(sought.error());
  } else if (!m_ended && m_current < path) {
    // While paths come dense the pass steps to them; once one took a seek
    // (many stored files lie between), the next ones seek at once, and
    // every few of them tries a step to find out whether they come dense again.
    const int steps = m_seeksInARow == 0 ? kDenseSteps : (m_seeksInARow % kProbeEvery == 0 ? 1 : 0);
    for (int i = 0; i < steps && !m_ended && m_current < path; ++i) {
      if (auto stepped = advance(); !stepped) return base::fail(stepped.error());
    }
    if (!m_ended && m_current < path) {
      if (auto sought = seek(path); !sought) return base::fail(sought.error());
      ++m_seeksInARow;
    } else {
      m_seeksInARow = 0;
    }
  }
  m_asked.assign(path);
  if (!m_ended && m_current == path) return m_currentValue;
  return std::nullopt;
}

base::Status Store::SizesAndTimes::seek(std::string_view path) {
  m_stmt.reset();
  m_stmt.bind(1, std::string_view(m_provider));
  m_stmt.bind(2, path);
  m_started = true;
  m_ended = false;
  return advance();
}

base::Status Store::SizesAndTimes::advance() {
  auto row = m_stmt.step();
  if (!row) return base::wrapFail("query file state", row.error());
  if (!*row) {
    m_ended = true;
    return {};
  }
  m_current.assign(m_stmt.columnTextView(0));
  m_currentValue = SizeAndTime{m_stmt.columnInt64(1), m_stmt.columnInt64(2)};
  return {};
}

base::Result<Store::SourceRow> Store::sourceForReplacement(std::string_view provider, std::string_view path) {
  auto select = m_db.cached(kSelectSource);
  if (!select) return base::fail(select.error());
  (*select)->bind(1, provider);
  (*select)->bind(2, path);
  auto row = (*select)->step();
  if (!row) return base::fail(row.error());
  if (*row) {
    const int64_t id = (*select)->columnInt64(0);
    (*select)->reset();
    if (auto unset = runCached(kUnsetSourceState, {id}); !unset) return base::fail(unset.error());
    return SourceRow{id, false};
  }
  (*select)->reset();
  auto insert = m_db.cached(kInsertSource);
  if (!insert) return base::fail(insert.error());
  (*insert)->bind(1, provider);
  (*insert)->bind(2, path);
  row = (*insert)->step();
  if (!row) return base::fail(row.error());
  const int64_t id = (*insert)->columnInt64(0);
  (*insert)->reset();
  return SourceRow{id, true};
}

base::Result<int64_t> Store::nameID(NameIDs& names, const char* selectSQL, const char* insertSQL,
                                    const std::string& name) {
  // A rollback may have undone the insert of a name the cache holds.
  if (names.FilledAt != m_db.rollbacks()) {
    names.IDs.clear();
    names.LastID = -1;
    names.FilledAt = m_db.rollbacks();
  }
  if (names.LastID >= 0 && name == names.Last) return names.LastID;
  if (auto found = names.IDs.find(name); found != names.IDs.end()) {
    names.Last = name;
    names.LastID = found->second;
    return found->second;
  }
  auto select = m_db.cached(selectSQL);
  if (!select) return base::fail(select.error());
  (*select)->bind(1, std::string_view(name));
  auto row = (*select)->step();
  if (!row) return base::fail(row.error());
  if (!*row) {
    select = m_db.cached(insertSQL);
    if (!select) return base::fail(select.error());
    (*select)->bind(1, std::string_view(name));
    row = (*select)->step();
    if (!row) return base::fail(row.error());
  }
  const int64_t id = (*select)->columnInt64(0);
  (*select)->reset();
  names.IDs.emplace(name, id);
  names.Last = name;
  names.LastID = id;
  return id;
}

base::Result<EventNames> Store::eventNames(const model::UsageEvent& event) {
  auto model = nameID(m_modelIDs, kSelectModel, kInsertModel, event.Model);
  if (!model) return base::wrapFail("model", model.error());
  if (event.Project.empty()) return EventNames{.Model = *model, .Project = kNoProject};
  auto project = nameID(m_projectIDs, kSelectProject, kInsertProject, event.Project);
  if (!project) return base::wrapFail("project", project.error());
  return EventNames{.Model = *model, .Project = *project};
}

namespace {

// Which of two copies of one reply counts: the larger output (a reply
// streamed to its end), then the larger total, then, between files, the
// path that sorts first; within one file the later line.
bool moreComplete(const model::UsageEvent& event, std::string_view path, int64_t sourceID, int64_t keptSource,
                  int64_t keptOutput, int64_t keptTotal, std::string_view keptPath) {
  if (event.OutputTokens != keptOutput) return event.OutputTokens > keptOutput;
  if (event.TotalTokens != keptTotal) return event.TotalTokens > keptTotal;
  return sourceID == keptSource || path < keptPath;
}

}  // namespace

base::Status Store::insertEvents(int64_t sourceID, std::string_view path,
                                 const std::vector<model::UsageEvent>& events) {
  std::vector<std::pair<int64_t, uint32_t>> order;
  order.reserve(events.size());
  for (uint32_t i = 0; i < events.size(); ++i) order.emplace_back(eventKey(events[i].ID), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The events to store, in that order, in runs of kInsertRun.
  std::vector<PendingEvent> run;
  run.reserve(kInsertRun);
  for (const auto& [identity, at] : order) {
    const model::UsageEvent& event = events[at];
    if (providerCode(event.Provider) == kUnknownProvider) {
      return base::failf("insert usage event: unknown provider {}", base::quote(event.Provider));
    }
    if (forgotten(event)) continue;
    auto names = eventNames(event);
    if (!names) return base::wrapFail("insert usage event", names.error());
    run.push_back(PendingEvent{identity, &event, eventRow(event, *names)});
    if (run.size() < kInsertRun) continue;
    if (auto stored = insertRun(sourceID, path, run); !stored) return base::wrapFail("insert usage event", stored.error());
    run.clear();
  }
  // The last few in runs of 16, 8, 4, 2 and 1 as they fit.
  std::span<const PendingEvent> left(run);
  while (!left.empty()) {
    const size_t size = std::bit_floor(left.size());
    if (auto stored = insertRun(sourceID, path, left.first(size)); !stored) {
      return base::wrapFail("insert usage event", stored.error());
    }
    left = left.subspan(size);
  }
  return {};
}

// Where some of the run's replies were stored already (or twice in it), each
// is taken in turn as if the events went in one by one: the first copy of a
// reply that the insert added counts, every other is compared with what is
// kept.
base::Status Store::insertRun(int64_t sourceID, std::string_view path, std::span<const PendingEvent> run) {
  assert(std::has_single_bit(run.size()) && run.size() <= kInsertRun);  // a statement is made for each such size
  auto insert = m_db.cached(kInsertEventRuns[std::countr_zero(run.size())].c_str());
  if (!insert) return base::fail(insert.error());
  for (size_t i = 0; i < run.size(); ++i) {
    bindEvent(**insert, run[i].Identity, sourceID, run[i].Row, run[i].Event->EventTime.seconds, i);
  }
  auto done = (*insert)->run();
  (*insert)->reset();
  if (!done) return done;
  const int64_t added = m_db.changes();
  if (added == static_cast<int64_t>(run.size())) {
    for (const PendingEvent& pending : run) m_daySums.add(pending.Row, +1);
    return {};
  }
  // A new row's id is one more than the largest before it, so the rows the
  // insert added are the last `added` ids.
  const int64_t lastBefore = m_db.lastInsertRowID() - added;
  // The run is in identity order: a reply's copies in it stand together.
  for (size_t i = 0; i < run.size(); ++i) {
    const PendingEvent& pending = run[i];
    if (added == 0) {  // every one was stored already
      if (auto resolved = keepMoreComplete(pending.Identity, sourceID, path, *pending.Event, pending.Row); !resolved) {
        return resolved;
      }
      continue;
    }
    auto kept = queryCached(kSelectKeptID, {pending.Identity});
    if (!kept) return base::fail(kept.error());
    if (kept->empty()) return base::failf("event {:016x} vanished while it was stored", pending.Identity);
    const bool firstInRun = i == 0 || run[i - 1].Identity != pending.Identity;
    if (firstInRun && kept->front() > lastBefore) {
      m_daySums.add(pending.Row, +1);
      continue;
    }
    if (auto resolved = keepMoreComplete(pending.Identity, sourceID, path, *pending.Event, pending.Row); !resolved) {
      return resolved;
    }
  }
  return {};
}

// The reply is stored already: the more complete copy stays in events, the
// other waits among the copies.
base::Status Store::keepMoreComplete(int64_t identity, int64_t sourceID, std::string_view path,
                                     const model::UsageEvent& event, const EventRow& row) {
  auto select = m_db.cached(kSelectKept);
  if (!select) return base::fail(select.error());
  (*select)->bind(1, identity);
  auto found = (*select)->step();
  if (!found) return base::fail(found.error());
  if (!*found) return base::failf("event {:016x} vanished while it was replaced", identity);
  const int64_t keptSource = (*select)->columnInt64(0);
  const bool replaces = moreComplete(event, path, sourceID, keptSource, (*select)->columnInt64(1),
                                     (*select)->columnInt64(2), (*select)->columnTextView(3));
  const EventRow kept = EventRow::of(**select, 4);
  (*select)->reset();
  if (!replaces) {
    if (keptSource == sourceID) return {};
    return runWithEvent(kKeepCopy, identity, sourceID, row, event.EventTime.seconds);
  }
  if (keptSource != sourceID) {
    if (auto done = runCached(kSetAsideKept, {identity}); !done) return done;
    if (auto done = runCached(kDeleteCopy, {identity, sourceID}); !done) return done;
  }
  if (auto done = runWithEvent(kReplaceKept, identity, sourceID, row, event.EventTime.seconds); !done) return done;
  m_daySums.add(kept, -1);
  m_daySums.add(row, +1);
  return {};
}

base::Status Store::runWithEvent(const char* sql, int64_t identity, int64_t sourceID, const EventRow& row,
                                 int64_t unixTime) {
  auto stmt = m_db.cached(sql);
  if (!stmt) return base::fail(stmt.error());
  bindEvent(**stmt, identity, sourceID, row, unixTime);
  auto done = (*stmt)->run();
  (*stmt)->reset();
  return done;
}

// Removes the source's events and copies; a reply it held that another
// source holds too is counted from the best of those from now on.
base::Status Store::removeSourceEvents(int64_t sourceID) {
  auto any = queryCached(kAnyCopies, {});
  if (!any) return base::fail(any.error());
  std::vector<int64_t> heldElsewhere;
  if (!any->empty() && any->front() != 0) {
    if (auto removed = runCached(kDeleteSourceCopies, {sourceID}); !removed) return removed;
    auto kept = queryCached(kKeptWithCopies, {sourceID});
    if (!kept) return base::fail(kept.error());
    heldElsewhere = std::move(*kept);
  }
  auto removed = eachRowCached(kDeleteSourceEvents, {sourceID}, [&](const sqlite::Statement& row) {
    m_daySums.add(EventRow::of(row, 0), -1);
  });
  if (!removed) return removed;
  for (int64_t identity : heldElsewhere) {
    std::optional<int64_t> promotedFrom;
    auto promoted = eachRowCached(kPromoteCopy, {identity}, [&](const sqlite::Statement& row) {
      promotedFrom = row.columnInt64(0);
      m_daySums.add(EventRow::of(row, 1), +1);
    });
    if (!promoted) return promoted;
    if (!promotedFrom) continue;
    if (auto dropped = runCached(kDeleteCopy, {identity, *promotedFrom}); !dropped) return dropped;
  }
  return {};
}

base::Status Store::runCached(const char* sql, std::initializer_list<int64_t> values) {
  auto stmt = m_db.cached(sql);
  if (!stmt) return base::fail(stmt.error());
  int index = 1;
  for (int64_t value : values) (*stmt)->bind(index++, value);
  auto done = (*stmt)->run();
  (*stmt)->reset();
  return done;
}

base::Status Store::eachRowCached(const char* sql, std::initializer_list<int64_t> values,
                                  const std::function<void(const sqlite::Statement&)>& onRow) {
  auto stmt = m_db.cached(sql);
  if (!stmt) return base::fail(stmt.error());
  int index = 1;
  for (int64_t value : values) (*stmt)->bind(index++, value);
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) {
      (*stmt)->reset();
      return base::fail(row.error());
    }
    if (!*row) break;
    onRow(**stmt);
  }
  (*stmt)->reset();
  return {};
}

base::Result<std::vector<int64_t>> Store::queryCached(const char* sql, std::initializer_list<int64_t> values) {
  std::vector<int64_t> column;
  auto read = eachRowCached(sql, values, [&](const sqlite::Statement& row) { column.push_back(row.columnInt64(0)); });
  if (!read) return base::fail(read.error());
  return column;
}

base::Result<std::optional<sqlite::Transaction>> Store::beginFileWrite(Undo undo) {
  if (undo == Undo::group && m_group) return std::nullopt;
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::fail(explainLocked(base::wrapError("begin sqlite tx", tx.error()), m_path));
  // A group caught up when it began.
  if (!m_group) {
    if (auto caught = catchUpWithOtherWriters(); !caught) return base::fail(caught.error());
  }
  return std::optional<sqlite::Transaction>(std::move(*tx));
}

base::Result<Store::FileReplacement> Store::beginFileReplacement(std::string_view provider, std::string_view path,
                                                                 Undo undo) {
  auto tx = beginFileWrite(undo);
  if (!tx) return base::fail(tx.error());
  m_daySums.clear();  // what a replacement dropped without its commit left
  // Held from the first write, so that a failure from here on undoes it.
  FileReplacement replacement(*this, std::move(*tx), 0, std::string(path));
  // The state is set at commit; until then the source holds no size.
  auto source = sourceForReplacement(provider, path);
  if (!source) return base::wrapFail("upsert file state", source.error());
  replacement.m_sourceID = source->ID;
  replacement.m_added = source->Added;
  // A source just added holds nothing yet (forget drops a source only with
  // all it held), so a first read of a file removes nothing.
  if (!source->Added) {
    if (auto done = removeSourceEvents(source->ID); !done) {
      return base::wrapFail("delete prior file events", done.error());
    }
    if (auto forgot = runCached(kDeleteSkippedLines, {source->ID}); !forgot) {
      return base::wrapFail("delete prior file events", forgot.error());
    }
  }
  return replacement;
}

base::Result<std::optional<Store::FileReplacement>> Store::beginFileAppend(std::string_view provider,
                                                                           std::string_view path,
                                                                           const ResumePoint& from, Undo undo) {
  auto tx = beginFileWrite(undo);
  if (!tx) return base::fail(tx.error());
  m_daySums.clear();
  // Asked inside the write lock: the state cannot change again before the commit.
  auto select = m_db.cached(kSelectResumedSource);
  if (!select) return base::fail(select.error());
  (*select)->bind(1, provider);
  (*select)->bind(2, path);
  auto row = (*select)->step();
  if (!row) return base::wrapFail("query file state", row.error());
  const bool same = *row && !(*select)->columnIsNull(1) && (*select)->columnTextView(1) == from.File &&
                    (*select)->columnInt64(2) == from.Offset && (*select)->columnTextView(3) == from.Digest;
  const int64_t source = *row ? (*select)->columnInt64(0) : 0;
  (*select)->reset();
  if (!same) return std::optional<FileReplacement>();
  return std::optional<FileReplacement>(FileReplacement(*this, std::move(*tx), source, std::string(path)));
}

Store::FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : m_store(std::exchange(other.m_store, nullptr)),
      m_tx(std::move(other.m_tx)),
      m_sourceID(other.m_sourceID),
      m_path(std::move(other.m_path)),
      m_added(other.m_added),
      m_committed(other.m_committed) {}

Store::FileReplacement::~FileReplacement() {
  // A savepoint of its own rolls back by itself (m_tx).
  if (m_store != nullptr && !m_committed && !m_tx) m_store->abandonGroup();
}

base::Status Store::FileReplacement::add(const std::vector<model::UsageEvent>& events) {
  return m_store->insertEvents(m_sourceID, m_path, events);
}

base::Status Store::FileReplacement::noteSkippedLines(const std::vector<model::SkippedLine>& lines) {
  for (const model::SkippedLine& line : lines) {
    if (auto done = m_store->runCached(kInsertSkippedLine, {m_sourceID, line.Line, line.Bytes}); !done) {
      return base::wrapFail("note skipped line", done.error());
    }
  }
  return {};
}

base::Result<std::vector<Store::AwaitingSource>> Store::awaitingSources(std::string_view provider) {
  std::vector<AwaitingSource> sources;
  auto stmt = m_db.cached(kAwaitingSources);
  if (!stmt) return base::wrapFail("query awaited parents", stmt.error());
  (*stmt)->bind(1, provider);
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) {
      (*stmt)->reset();
      return base::wrapFail("query awaited parents", row.error());
    }
    if (!*row) break;
    sources.push_back(AwaitingSource{(*stmt)->columnText(0), {(*stmt)->columnText(1), (*stmt)->columnText(2)}});
  }
  (*stmt)->reset();
  return sources;
}

// The sources that wait are few: their ids are read once, so that a file
// that waits for nothing costs no statement.
base::Status Store::noteAwaitedParent(int64_t sourceID, bool added, const std::optional<AwaitedParent>& awaited) {
  // A rollback may have undone a change the set holds.
  if (!m_awaitingIDs || m_awaitingFilledAt != m_db.rollbacks()) {
    auto ids = queryCached(kAwaitingIDs, {});
    if (!ids) return base::fail(ids.error());
    m_awaitingIDs.emplace(ids->begin(), ids->end());
    m_awaitingFilledAt = m_db.rollbacks();
  }
  if (!added && m_awaitingIDs->erase(sourceID) > 0) {
    if (auto done = runCached(kDeleteAwaiting, {sourceID}); !done) return done;
  }
  if (!awaited) return {};
  auto insert = m_db.cached(kInsertAwaiting);
  if (!insert) return base::fail(insert.error());
  (*insert)->bind(1, sourceID);
  (*insert)->bind(2, std::string_view(awaited->Session));
  (*insert)->bind(3, std::string_view(awaited->AsRead));
  auto ran = (*insert)->run();
  (*insert)->reset();
  if (!ran) return ran;
  m_awaitingIDs->insert(sourceID);
  return {};
}

base::Status Store::FileReplacement::commit(int64_t sizeBytes, const base::Instant& modTime,
                                            const ResumePoint* resume, const std::optional<AwaitedParent>* awaited) {
  if (auto ran = m_store->runCached(kSetSourceState, {sizeBytes, base::unixMillis(modTime), m_sourceID}); !ran) {
    return base::wrapFail("upsert file state", ran.error());
  }
  if (!m_added) {
    if (auto ran = m_store->runCached(kDeleteResumePoint, {m_sourceID}); !ran) {
      return base::wrapFail("upsert file state", ran.error());
    }
  }
  if (resume != nullptr) {
    auto insert = m_store->m_db.cached(kInsertResumePoint);
    if (!insert) return base::wrapFail("upsert file state", insert.error());
    sqlite::Statement& stmt = **insert;
    stmt.bind(1, m_sourceID);
    stmt.bind(2, std::string_view(resume->File));
    stmt.bind(3, sizeBytes);
    stmt.bind(4, base::unixMillis(modTime));
    stmt.bind(5, resume->Offset);
    stmt.bind(6, resume->Lines);
    stmt.bind(7, std::string_view(resume->Digest));
    stmt.bindBlob(8, resume->State);
    auto ran = stmt.run();
    stmt.reset();
    if (!ran) return base::wrapFail("upsert file state", ran.error());
  }
  if (awaited != nullptr) {
    if (auto noted = m_store->noteAwaitedParent(m_sourceID, m_added, *awaited); !noted) {
      return base::wrapFail("note awaited parent", noted.error());
    }
  }
  if (auto summed = m_store->m_daySums.apply(m_store->m_db); !summed) return summed;
  if (m_tx) {
    if (auto committed = m_tx->commit(); !committed) {
      return base::wrapFail("commit sqlite tx", committed.error());
    }
  }
  m_committed = true;
  return {};
}

}  // namespace store
