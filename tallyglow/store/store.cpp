#include "tallyglow/store/store.h"

#include "base/files.h"

namespace store {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS usage_events ("
    "id TEXT PRIMARY KEY, provider TEXT NOT NULL, source_file TEXT NOT NULL, "
    "event_time TEXT NOT NULL, day TEXT NOT NULL, model TEXT NOT NULL, "
    "input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, "
    "cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, "
    "total_tokens INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_usage_events_day_provider ON usage_events(day, provider)",
    "CREATE INDEX IF NOT EXISTS idx_usage_events_source_file "
    "ON usage_events(provider, source_file)",
    "CREATE TABLE IF NOT EXISTS file_states ("
    "provider TEXT NOT NULL, path TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
    "mod_unix_ms INTEGER NOT NULL, PRIMARY KEY (provider, path))",
};

constexpr const char* kCountAttachedLegacy =
    "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'legacy'";
constexpr const char* kCopyLegacyEvents =
    "INSERT INTO usage_events (id, provider, source_file, event_time, day, model, "
    "input_tokens, cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) "
    "SELECT id, provider, source_file, event_time, day, model, input_tokens, "
    "cache_read_tokens, cache_write_tokens, output_tokens, total_tokens "
    "FROM legacy.usage_events";
constexpr const char* kCopyLegacyFileStates =
    "INSERT INTO file_states (provider, path, size_bytes, mod_unix_ms) "
    "SELECT provider, path, size_bytes, mod_unix_ms FROM legacy.file_states";

base::Result<int64_t> queryCount(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return base::fail(row.error());
  return *row ? stmt->columnInt64(0) : 0;
}

base::Result<std::string> homePath(std::string_view dir, std::string_view file) {
  auto home = base::homeDir();
  if (!home) return base::wrapFail("resolve home dir", home.error());
  return base::joinPath({*home, dir, file});
}

}  // namespace

base::Result<std::string> DefaultDBPath() { return homePath(".tallyglow", "tallyglow.db"); }

base::Result<std::string> legacyDBPath() { return homePath(".ledgerix", "ledgerix.db"); }

base::Result<Store> Store::Open(const std::string& path) {
  if (auto made = base::makeDirs(base::dirName(path), 0755); !made) {
    return base::wrapFail("create db directory", made.error());
  }
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  if (!db) return base::wrapFail("open sqlite", db.error());
  db->setBusyTimeout(kBusyTimeoutMs);
  (void)db->exec("PRAGMA temp_store = MEMORY");
  Store store(std::move(*db));
  if (auto migrated = store.migrate(); !migrated) return base::fail(migrated.error());
  if (auto copied = store.migrateLegacyData(path); !copied) return base::fail(copied.error());
  return store;
}

void Store::Close() { m_db.close(); }

base::Status Store::beginGroup() {
  if (auto begun = m_db.exec("BEGIN IMMEDIATE"); !begun) return base::wrapFail("begin sqlite tx", begun.error());
  return {};
}

base::Status Store::commitGroup() {
  if (!m_db.inTransaction()) return {};
  if (auto done = m_db.exec("COMMIT"); !done) {
    (void)m_db.exec("ROLLBACK");
    return base::wrapFail("commit sqlite tx", done.error());
  }
  return {};
}

base::Status Store::migrate() {
  for (const char* statement : kSchema) {
    if (auto done = m_db.exec(statement); !done) return base::wrapFail("migrate sqlite", done.error());
  }
  return {};
}

base::Result<int64_t> Store::tableCount(std::string_view table) {
  auto count = queryCount(m_db, fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!count) return base::wrapFail(fmt::format("count table {}", table), count.error());
  return count;
}

base::Status Store::migrateLegacyData(const std::string& path) {
  auto legacyPath = legacyDBPath();
  if (!legacyPath) return base::fail(legacyPath.error());
  if (path == *legacyPath) return {};
  if (auto info = base::statPath(*legacyPath); !info) {
    if (info.error().isNotFound()) return {};
    return base::wrapFail("stat legacy db", info.error());
  }
  auto events = tableCount("usage_events");
  if (!events) return base::fail(events.error());
  if (*events > 0) return {};

  auto attached = queryCount(m_db, kCountAttachedLegacy);
  if (!attached) return base::wrapFail("check attached legacy db", attached.error());
  if (*attached > 0) {
    if (auto detached = m_db.exec("DETACH DATABASE legacy"); !detached) {
      return base::wrapFail("detach legacy db", detached.error());
    }
  }
  auto attach = m_db.prepare("ATTACH DATABASE ? AS legacy");
  if (!attach) return base::wrapFail("attach legacy db", attach.error());
  attach->bind(1, std::string_view(*legacyPath));
  if (auto done = attach->run(); !done) return base::wrapFail("attach legacy db", done.error());

  auto copied = copyLegacyTables();
  (void)m_db.exec("DETACH DATABASE legacy");
  return copied;
}

base::Status Store::copyLegacyTables() {
  auto legacyEvents = queryCount(m_db, "SELECT COUNT(*) FROM legacy.usage_events");
  if (!legacyEvents) return base::wrapFail("count legacy usage events", legacyEvents.error());
  if (*legacyEvents == 0) return {};
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin legacy migration tx", tx.error());
  if (auto done = m_db.exec(kCopyLegacyEvents); !done) {
    return base::wrapFail("copy legacy usage events", done.error());
  }
  if (auto done = m_db.exec(kCopyLegacyFileStates); !done) {
    return base::wrapFail("copy legacy file states", done.error());
  }
  if (auto done = tx->commit(); !done) return base::wrapFail("commit legacy migration", done.error());
  return {};
}

}  // namespace store
