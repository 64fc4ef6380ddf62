#include "tallyglow/store/store.h"

namespace store {
namespace {

constexpr const char* kSelectFileState =
    "SELECT provider, path, size_bytes, mod_unix_ms FROM file_states "
    "WHERE provider = ? AND path = ?";
constexpr const char* kDeleteFileEvents =
    "DELETE FROM usage_events WHERE provider = ? AND source_file = ?";
constexpr const char* kInsertEvent =
    "INSERT INTO usage_events (id, provider, source_file, event_time, day, model, "
    "input_tokens, cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpsertFileState =
    "INSERT INTO file_states (provider, path, size_bytes, mod_unix_ms) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(provider, path) DO UPDATE SET "
    "size_bytes = excluded.size_bytes, mod_unix_ms = excluded.mod_unix_ms";
constexpr const char* kSelectProviderPaths = "SELECT path FROM file_states WHERE provider = ?";
constexpr const char* kDeleteFileState = "DELETE FROM file_states WHERE provider = ? AND path = ?";

base::Status runWith(sqlite::Database& db, const char* sql, std::string_view provider,
                     std::string_view path) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::fail(stmt.error());
  stmt->bind(1, provider);
  stmt->bind(2, path);
  return stmt->run();
}

base::Status insertEvents(sqlite::Database& db, const std::vector<model::UsageEvent>& events) {
  auto insert = db.prepare(kInsertEvent);
  if (!insert) return base::wrapFail("prepare usage event insert", insert.error());
  for (const model::UsageEvent& event : events) {
    insert->reset();
    insert->bind(1, std::string_view(event.ID));
    insert->bind(2, std::string_view(event.provider));
    insert->bind(3, std::string_view(event.SourceFile));
    insert->bind(4, std::string_view(base::formatUTC(event.EventTime)));
    insert->bind(5, std::string_view(event.Day));
    insert->bind(6, std::string_view(event.Model));
    insert->bind(7, event.InputTokens);
    insert->bind(8, event.CacheReadTokens);
    insert->bind(9, event.CacheWriteTokens);
    insert->bind(10, event.OutputTokens);
    insert->bind(11, event.TotalTokens);
    if (auto done = insert->run(); !done) return base::wrapFail("insert usage event", done.error());
  }
  return {};
}

}  // namespace

base::Result<std::optional<FileState>> Store::FileState(std::string_view provider,
                                                        std::string_view path) {
  auto stmt = m_db.prepare(kSelectFileState);
  if (!stmt) return base::wrapFail("query file state", stmt.error());
  stmt->bind(1, provider);
  stmt->bind(2, path);
  auto row = stmt->step();
  if (!row) return base::wrapFail("query file state", row.error());
  if (!*row) return std::optional<store::FileState>();
  return store::FileState{stmt->columnText(0), stmt->columnText(1), stmt->columnInt64(2),
                          stmt->columnInt64(3)};
}

base::Status Store::ReplaceFileEvents(std::string_view provider, std::string_view path,
                                      int64_t sizeBytes, const base::Instant& modTime,
                                      const std::vector<model::UsageEvent>& events) {
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin sqlite tx", tx.error());
  if (auto done = runWith(m_db, kDeleteFileEvents, provider, path); !done) {
    return base::wrapFail("delete prior file events", done.error());
  }
  if (auto done = insertEvents(m_db, events); !done) return done;

  auto upsert = m_db.prepare(kUpsertFileState);
  if (!upsert) return base::wrapFail("upsert file state", upsert.error());
  upsert->bind(1, provider);
  upsert->bind(2, path);
  upsert->bind(3, sizeBytes);
  upsert->bind(4, base::unixMillis(modTime));
  if (auto done = upsert->run(); !done) return base::wrapFail("upsert file state", done.error());

  if (auto done = tx->commit(); !done) return base::wrapFail("commit sqlite tx", done.error());
  return {};
}

base::Status Store::DeleteMissingFiles(std::string_view provider, const PathSet& currentPaths) {
  std::vector<std::string> stale;
  {
    auto query = m_db.prepare(kSelectProviderPaths);
    if (!query) return base::wrapFail("query provider file states", query.error());
    query->bind(1, provider);
    bool first = true;
    for (;;) {
      auto row = query->step();
      if (!row) {
        return base::wrapFail(first ? "query provider file states" : "iterate provider file states",
                              row.error());
      }
      if (!*row) break;
      first = false;
      if (query->columnIsNull(0)) {
        return base::failf("scan provider file state: converting NULL to string is unsupported");
      }
      std::string path = query->columnText(0);
      if (!currentPaths.contains(path)) stale.push_back(std::move(path));
    }
  }
  if (stale.empty()) return {};

  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin sqlite tx for stale files", tx.error());
  for (const std::string& path : stale) {
    if (auto done = runWith(m_db, kDeleteFileEvents, provider, path); !done) {
      return base::wrapFail("delete stale usage events", done.error());
    }
    if (auto done = runWith(m_db, kDeleteFileState, provider, path); !done) {
      return base::wrapFail("delete stale file state", done.error());
    }
  }
  if (auto done = tx->commit(); !done) return base::wrapFail("commit stale file cleanup", done.error());
  return {};
}

}  // namespace store
