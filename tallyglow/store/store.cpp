#include "tallyglow/store/store.h"

#include <cstdlib>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/store/lock_holder.h"
#include "tallyglow/store/schema.h"

namespace store {
namespace {

// How long a writer waits for another to finish (a collect of a transcript
// of a million replies holds the write lock for seconds): long enough that
// a second collect waits its turn. Readers never wait: the store is in WAL
// mode. TALLYGLOW_LOCK_WAIT_MS changes it.
constexpr int kBusyTimeoutMs = 120'000;

int busyTimeoutMs() {
  const std::string text = base::trimmedEnv("TALLYGLOW_LOCK_WAIT_MS");
  char* end = nullptr;
  const long value = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
  return value >= 0 && end != nullptr && *end == '\0' && value <= 3'600'000 ? static_cast<int>(value)
                                                                            : kBusyTimeoutMs;
}

constexpr const char* kLegacyCopied = "SELECT COUNT(*) FROM meta WHERE key = 'legacy_copied'";
constexpr const char* kMarkLegacyCopied =
    "INSERT INTO meta (key, value) VALUES ('legacy_copied', 'yes') ON CONFLICT (key) DO NOTHING";
constexpr const char* kCountAttachedLegacy =
    "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'legacy'";

base::Result<std::string> homePath(std::string_view dir, std::string_view file) {
  auto home = base::homeDir();
  if (!home) return base::wrapFail("resolve home dir", home.error());
  return base::joinPath({*home, dir, file});
}

}  // namespace

base::Result<std::string> defaultDBPath() { return homePath(".tallyglow", "tallyglow.db"); }

base::Result<std::string> legacyDBPath() { return homePath(".ledgerix", "ledgerix.db"); }

std::optional<std::string> legacyDBPathIfAny() {
  auto path = legacyDBPath();
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

namespace {

// A store opened to read that needs a write first: an older schema to
// convert, or the earlier program's database still to copy.
base::Result<bool> needsWrite(sqlite::Database& db, const std::string& path,
                              const std::optional<std::string>& legacy) {
  auto current = schemaCurrent(db);
  if (!current) return base::fail(current.error());
  if (!*current) return true;
  auto copied = db.queryInteger(kLegacyCopied);
  if (!copied) return base::fail(copied.error());
  if (*copied > 0) return false;
  if (!legacy || *legacy == path) return false;
  auto there = base::pathExists(*legacy);
  return there && *there;
}

}  // namespace

base::Result<Store> Store::open(const std::string& path, Access access,
                                const std::optional<std::string>& legacyPath) {
  // An empty path or ":memory:" would give SQLite a private database that
  // vanishes with the command: everything collected into nothing.
  if (path.empty() || path == ":memory:") {
    return base::failf("open sqlite: {} is not a database file path", path.empty() ? "\"\"" : path);
  }
  if (access == Access::read) {
    auto read = openToRead(path, legacyPath);
    if (!read) return base::fail(read.error());
    if (*read) return std::move(**read);
  }
  if (auto made = base::makeDirs(base::dirName(path), 0755); !made) {
    return base::wrapFail("create db directory", made.error());
  }
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  if (!db) return base::wrapFail("open sqlite", db.error());
  db->setBusyTimeout(busyTimeoutMs());
  // Readers never wait for a writer, nor a writer for readers. A store
  // that cannot switch (read-only, or busy at this moment) works as it is.
  std::string mode;
  (void)db->forEachRow("PRAGMA journal_mode = WAL", {}, [&](const sqlite::Statement& row) -> base::Status {
    mode = row.columnText(0);
    return {};
  });
  // In WAL mode a commit need not wait for the disk: a crash or power cut
  // can lose the last commits (their files are read again by the next
  // collect), never the store's consistency. Each wait took 0.1 to 2 ms
  // here, several a collect. A store left in its rollback journal keeps
  // waiting at every commit.
  if (mode == "wal") (void)db->exec("PRAGMA synchronous = NORMAL");
  // Savepoint journals of a long scan stay in memory; nothing about the file changes.
  if (auto done = db->exec("PRAGMA temp_store = MEMORY"); !done) return base::wrapFail("open sqlite", done.error());
  if (auto migrated = migrateSchema(*db); !migrated) {
    return base::fail(explainLocked(base::wrapError("migrate sqlite", migrated.error()), path));
  }
  if (auto done = db->exec(kStoreCache); !done) return base::wrapFail("open sqlite", done.error());
  Store store(std::move(*db), path);
  if (auto copied = store.migrateLegacyData(path, legacyPath); !copied) return base::fail(copied.error());
  if (auto caught = store.catchUpWithOtherWriters(); !caught) return base::fail(caught.error());
  return store;
}

base::Result<std::optional<Store>> Store::openToRead(const std::string& path,
                                                     const std::optional<std::string>& legacyPath) {
  auto info = base::statPath(path);
  if (!info && info.error().isNotFound()) return base::failf("open sqlite: there is no database at {}", base::quote(path));
  if (!info) return base::wrapFail("open sqlite", info.error());
  // What a write open would say; read-only, SQLite reports an I/O error.
  if (info->isDirectory) return base::fail("open sqlite: unable to open database file");
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readOnly);
  if (!db) return base::wrapFail("open sqlite", db.error());
  db->setBusyTimeout(busyTimeoutMs());
  if (auto done = db->exec("PRAGMA temp_store = MEMORY"); !done) return base::wrapFail("open sqlite", done.error());
  if (auto added = addStoreFunctions(*db); !added) return base::wrapFail("open sqlite", added.error());
  auto write = needsWrite(*db, path, legacyPath);
  if (!write) return base::fail(explainLocked(base::wrapError("migrate sqlite", write.error()), path));
  if (*write) return std::optional<Store>();
  Store store(std::move(*db), path);
  if (auto read = store.readForgottenDays(); !read) return base::wrapFail("read forgotten days", read.error());
  return std::optional<Store>(std::move(store));
}

void Store::close() {
  m_group.reset();
  m_db.close();
}

base::Error explainLocked(base::Error error, const std::string& path) {
  if (!sqlite::isBusy(error)) return error;
  const auto holder = writeLockHolder(path);
  if (!holder) return error;
  return base::Error(fmt::format("{} (held by {})", error.message(), *holder));
}

base::Status Store::beginGroup() {
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::fail(explainLocked(base::wrapError("begin sqlite tx", tx.error()), m_path));
  if (auto caught = catchUpWithOtherWriters(); !caught) return caught;
  m_group.emplace(std::move(*tx));
  return {};
}

// Inside the write lock, so nothing changes again before the write ends.
base::Status Store::catchUpWithOtherWriters() {
  auto version = m_db.queryInteger("PRAGMA data_version");
  if (!version) return base::wrapFail("begin sqlite tx", version.error());
  if (*version == m_othersSeenAt) return {};
  if (auto read = readForgottenDays(); !read) return base::wrapFail("read forgotten days", read.error());
  m_awaitingIDs.reset();
  m_othersSeenAt = *version;
  return {};
}

void Store::abandonGroup() {
  m_group.reset();  // rolled back
  m_daySums.clear();
}

base::Status Store::commitGroup() {
  if (!m_group) return {};
  auto done = m_group->commit();
  m_group.reset();  // rolls back what a failed commit left open
  if (!done) return base::wrapFail("commit sqlite tx", done.error());
  return {};
}

base::Status Store::migrateLegacyData(const std::string& path, const std::optional<std::string>& legacyPath) {
  // Without a home folder there is no legacy database to look for.
  if (!legacyPath) return {};
  auto copied = m_db.queryInteger(kLegacyCopied);
  if (!copied) return base::wrapFail("check legacy copy", copied.error());
  if (*copied > 0) return {};
  if (path == *legacyPath) return {};
  if (auto info = base::statPath(*legacyPath); !info) {
    if (info.error().isNotFound()) return {};
    return base::wrapFail("stat legacy db", info.error());
  }

  auto attached = m_db.queryInteger(kCountAttachedLegacy);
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

  auto done = copyLegacyOnce();
  (void)m_db.exec("DETACH DATABASE legacy");
  return done;
}

// Check and copy share one write transaction, so of several processes
// opening a new store at once exactly one copies and the others see its mark.
base::Status Store::copyLegacyOnce() {
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin legacy migration tx", tx.error());
  auto copied = m_db.queryInteger(kLegacyCopied);
  if (!copied) return base::wrapFail("check legacy copy", copied.error());
  if (*copied > 0) return {};
  auto events = m_db.queryInteger("SELECT COUNT(*) FROM events");
  if (!events) return base::wrapFail("count usage events", events.error());
  if (*events == 0) {
    if (auto done = copyFirstLayout(m_db, "legacy."); !done) {
      return base::wrapFail("copy legacy usage events", done.error());
    }
    if (auto done = rebuildDaySums(m_db); !done) return base::wrapFail("copy legacy usage events", done.error());
  }
  if (auto done = m_db.exec(kMarkLegacyCopied); !done) return base::wrapFail("mark legacy copy", done.error());
  if (auto done = tx->commit(); !done) return base::wrapFail("commit legacy migration", done.error());
  return {};
}

}  // namespace store
