#include "tallyglow/store/schema.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/time.h"
#include "tallyglow/model/assistants.h"

namespace store {
namespace {

constexpr int kKeyedEventsVersion = 2;
constexpr int kSingleCopyVersion = 3;
constexpr int kCopiesVersion = 4;
constexpr int kProjectsVersion = 5;
constexpr int kDaySumsVersion = 6;
constexpr int kResumePointsVersion = 7;
constexpr int kAwaitedParentsVersion = 8;

// Rows are numbered in the order they are written, so a day's events lie
// close together and reports read few pages; the identity, 64 bits of a
// SHA-1 over what makes a reply that reply, is unique through its index.
constexpr const char* kEventTable[] = {
    "CREATE TABLE events ("
    "id INTEGER PRIMARY KEY, identity INTEGER NOT NULL, source_id INTEGER NOT NULL, "
    "provider INTEGER NOT NULL, day INTEGER NOT NULL, unix_time INTEGER NOT NULL, "
    "model_id INTEGER NOT NULL, input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, "
    "cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX events_by_identity ON events (identity)",
    "CREATE INDEX events_by_day ON events (day, provider)",
    "CREATE INDEX events_by_source ON events (source_id)",
};
// The other copies of a reply that several files (or several lines of one)
// hold: events keeps the most complete one, copies the best of each other
// source, so that when the kept one's file changes the next best counts.
constexpr const char* kCopiesTable[] = {
    "CREATE TABLE copies ("
    "identity INTEGER NOT NULL, source_id INTEGER NOT NULL, "
    "provider INTEGER NOT NULL, day INTEGER NOT NULL, unix_time INTEGER NOT NULL, "
    "model_id INTEGER NOT NULL, input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, "
    "cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL, "
    "PRIMARY KEY (identity, source_id)) WITHOUT ROWID",
    "CREATE INDEX copies_by_source ON copies (source_id)",
    // Lines a source's last read passed over for their size, for doctor.
    ("CREATE TABLE skipped_lines (source_id INTEGER NOT NULL, line INTEGER NOT NULL, bytes INTEGER NOT NULL, "
     "PRIMARY KEY (source_id, line)) WITHOUT ROWID"),
};
// Version 3 kept the copy of the file whose path sorts first and knew Claude
// Code replies without a request id, and Codex reports, by other rules: the
// transcripts still there are read again (events of files that are gone stay
// as they were).
constexpr const char* kReadTranscriptsAgain =
    "UPDATE sources SET size_bytes = -1, mod_unix_ms = -1 WHERE provider IN ('claude', 'codex')";

// Each event's project (the folder the assistant worked in), held once;
// project_id 0 is none. Every source is read again to learn them.
constexpr const char* kProjectsTable[] = {
    "CREATE TABLE projects (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)",
    "ALTER TABLE events ADD COLUMN project_id INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE copies ADD COLUMN project_id INTEGER NOT NULL DEFAULT 0",
    "UPDATE sources SET size_bytes = -1, mod_unix_ms = -1",
};

// The sums of the events per day, provider, model, project and size of
// prompt, kept by the store's writes (see DaySumChanges), so that reports
// over years read thousands of rows instead of millions. A sum that
// overflowed is REAL: reports then read the events.
constexpr const char* kDaySumsTable =
    "CREATE TABLE day_sums (day INTEGER NOT NULL, provider INTEGER NOT NULL, model_id INTEGER NOT NULL, "
    "project_id INTEGER NOT NULL, prompt_class INTEGER NOT NULL, events INTEGER NOT NULL, "
    "input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, cache_write_tokens INTEGER NOT NULL, "
    "output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL, "
    "PRIMARY KEY (day, provider, model_id, project_id, prompt_class)) WITHOUT ROWID";
// Event by event, with + (which turns REAL where it overflows): a GROUP BY
// would sort every event in memory first, and SUM fails on overflow.
// The classes are promptClass's (kPromptClassBounds).
constexpr const char* kFillDaySums =
    "INSERT INTO day_sums SELECT e.day, e.provider, e.model_id, e.project_id, "
    "(CASE WHEN e.input_tokens + e.cache_read_tokens + e.cache_write_tokens <= 100000 THEN 0 "
    "WHEN e.input_tokens + e.cache_read_tokens + e.cache_write_tokens <= 128000 THEN 1 "
    "WHEN e.input_tokens + e.cache_read_tokens + e.cache_write_tokens <= 200000 THEN 2 "
    "WHEN e.input_tokens + e.cache_read_tokens + e.cache_write_tokens <= 272000 THEN 3 ELSE 4 END), 1, e.input_tokens, "
    "e.cache_read_tokens, e.cache_write_tokens, e.output_tokens, e.total_tokens FROM events AS e WHERE true "
    "ON CONFLICT DO UPDATE SET events = events + 1, input_tokens = input_tokens + excluded.input_tokens, "
    "cache_read_tokens = cache_read_tokens + excluded.cache_read_tokens, "
    "cache_write_tokens = cache_write_tokens + excluded.cache_write_tokens, "
    "output_tokens = output_tokens + excluded.output_tokens, total_tokens = total_tokens + excluded.total_tokens";

// Where the last read of a transcript ended, so that a file that only grew
// is read from there: the file (device and inode), its size and time as
// read (a row whose source no longer has them is stale), the end of its last
// whole line, the lines before it, a digest of the bytes there and the
// reader's state at that point.
constexpr const char* kResumePointsTable =
    "CREATE TABLE resume_points (source_id INTEGER PRIMARY KEY, file TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
    "mod_unix_ms INTEGER NOT NULL, offset INTEGER NOT NULL, lines INTEGER NOT NULL, digest TEXT NOT NULL, "
    "state BLOB NOT NULL)";

// A fork whose start (its parent's total at the fork) was taken while the
// parent's file was not there, or had not reported past the fork yet: the
// parent's session and its file as read then ("" for none). A collect that
// finds that file otherwise reads the fork whole, as a first read would
// count it now.
constexpr const char* kAwaitedParentsTable =
    "CREATE TABLE awaited_parents (source_id INTEGER PRIMARY KEY, session TEXT NOT NULL, parent TEXT NOT NULL)";

constexpr const char* kOtherTables[] = {
    "CREATE TABLE sources ("
    "id INTEGER PRIMARY KEY, provider TEXT NOT NULL, path TEXT NOT NULL, "
    "size_bytes INTEGER NOT NULL, mod_unix_ms INTEGER NOT NULL, UNIQUE (provider, path))",
    "CREATE TABLE models (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
constexpr const char* kViews[] = {
    "CREATE VIEW usage_events AS SELECT printf('%016x', e.identity) AS id, s.provider AS provider, "
    "s.path AS source_file, strftime('%Y-%m-%dT%H:%M:%SZ', e.unix_time, 'unixepoch') AS event_time, "
    "date(e.day * 86400, 'unixepoch') AS day, m.name AS model, "
    "e.input_tokens AS input_tokens, e.cache_read_tokens AS cache_read_tokens, "
    "e.cache_write_tokens AS cache_write_tokens, e.output_tokens AS output_tokens, "
    "e.total_tokens AS total_tokens "
    "FROM events AS e JOIN sources AS s ON s.id = e.source_id JOIN models AS m ON m.id = e.model_id",
    "CREATE VIEW file_states AS SELECT provider, path, size_bytes, mod_unix_ms FROM sources",
};

// Version 2 keyed events by their identity, which scattered a day's rows
// over the whole table; the rows are rewritten in the order of their files.
constexpr const char* kDropKeyedEvents[] = {
    "DROP VIEW usage_events",
    "DROP VIEW file_states",
    "DROP INDEX events_by_day",
    "DROP INDEX events_by_source",
    "ALTER TABLE events RENAME TO keyed_events",
};
constexpr const char* kCopyKeyedEvents =
    "INSERT INTO events (identity, source_id, provider, day, unix_time, model_id, input_tokens, "
    "cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) "
    "SELECT id, source_id, provider, day, unix_time, model_id, input_tokens, cache_read_tokens, "
    "cache_write_tokens, output_tokens, total_tokens FROM keyed_events "
    "ORDER BY source_id, unix_time, id";

constexpr const char* kRenameFirstLayout[] = {
    "ALTER TABLE usage_events RENAME TO first_usage_events",
    "ALTER TABLE file_states RENAME TO first_file_states",
};
constexpr const char* kDropFirstLayout[] = {
    "DROP TABLE first_usage_events",
    "DROP TABLE first_file_states",
};

// The first layout kept every event's source path and model as text; the
// conversion holds each once and keys the event by its old identifier.
// Provider names are taken in any case ("Claude" as some early builds wrote
// it); a row without a readable day takes its event time's date, and a row
// without either, or of no known provider, is left out and counted.
constexpr const char* kCopySources =
    "INSERT INTO sources (provider, path, size_bytes, mod_unix_ms) "
    "SELECT lower(trim(provider)), path, size_bytes, mod_unix_ms FROM {0}file_states WHERE true "
    "ON CONFLICT (provider, path) DO NOTHING";
constexpr const char* kCopyEventSources =
    "INSERT INTO sources (provider, path, size_bytes, mod_unix_ms) "
    "SELECT DISTINCT lower(trim(provider)), source_file, -1, -1 FROM {0}usage_events WHERE true "
    "ON CONFLICT (provider, path) DO NOTHING";
// (SQLite's own date functions read "2025-02-30" as March 2.)
constexpr const char* kFirstLayoutDay =
    "COALESCE(NULLIF(day_number(u.day), -1000000000), "
    "NULLIF(day_number(substr(u.event_time, 1, 10)), -1000000000))";  // -1000000000: kBeforeAllDays
constexpr const char* kCopyModels =
    "INSERT INTO models (name) SELECT DISTINCT model FROM {0}usage_events WHERE true "
    "ON CONFLICT (name) DO NOTHING";
constexpr const char* kCopyEvents =
    "INSERT INTO events (identity, source_id, provider, day, unix_time, model_id, input_tokens, "
    "cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) "
    "SELECT event_key(u.id), s.id, provider_code(s.provider), "
    "{1}, unix_seconds(u.event_time), m.id, u.input_tokens, "
    "u.cache_read_tokens, u.cache_write_tokens, u.output_tokens, u.total_tokens "
    "FROM {0}usage_events AS u "
    "JOIN sources AS s ON s.provider = lower(trim(u.provider)) AND s.path = u.source_file "
    "JOIN models AS m ON m.name = u.model "
    "WHERE provider_code(s.provider) >= 0 AND {1} IS NOT NULL "
    "ORDER BY s.id, u.event_time, u.id ON CONFLICT (identity) DO NOTHING";
constexpr const char* kCountUnconverted =
    "SELECT COUNT(*) FROM {0}usage_events AS u WHERE provider_code(lower(trim(u.provider))) < 0 "
    "OR {1} IS NULL";
// How many rows of an older layout could not be converted, for doctor.
constexpr const char* kNoteUnconverted =
    "INSERT INTO meta (key, value) VALUES ('unconverted_events', ?1) ON CONFLICT (key) DO UPDATE SET "
    "value = CAST(meta.value AS INTEGER) + ?1";

// An assistant's code, -1 for a name that is none (in SQL: provider_code).
int64_t storedProviderCode(std::string_view name) { return model::storeCodeOf(name); }

int64_t unixSecondsOfText(std::string_view text) {
  const auto instant = base::parseRFC3339(text);
  return instant ? instant->seconds : 0;
}

template <size_t N>
base::Status execAll(sqlite::Database& db, const char* const (&statements)[N]) {
  for (const char* statement : statements) {
    if (auto done = db.exec(statement); !done) return done;
  }
  return {};
}

base::Status createTables(sqlite::Database& db) {
  if (auto made = execAll(db, kOtherTables); !made) return made;
  if (auto made = execAll(db, kEventTable); !made) return made;
  return execAll(db, kViews);
}

base::Status addCopies(sqlite::Database& db) {
  if (auto made = execAll(db, kCopiesTable); !made) return made;
  return db.exec(kReadTranscriptsAgain);
}

base::Status addProjects(sqlite::Database& db) { return execAll(db, kProjectsTable); }

base::Status addDaySums(sqlite::Database& db) {
  if (auto made = db.exec(kDaySumsTable); !made) return made;
  return db.exec(kFillDaySums);
}

base::Status addResumePoints(sqlite::Database& db) { return db.exec(kResumePointsTable); }

base::Status addAwaitedParents(sqlite::Database& db) { return db.exec(kAwaitedParentsTable); }

base::Status renumberKeyedEvents(sqlite::Database& db) {
  if (auto dropped = execAll(db, kDropKeyedEvents); !dropped) return dropped;
  if (auto made = execAll(db, kEventTable); !made) return made;
  if (auto copied = db.exec(kCopyKeyedEvents); !copied) return copied;
  if (auto dropped = db.exec("DROP TABLE keyed_events"); !dropped) return dropped;
  return execAll(db, kViews);
}

base::Status convertFirstLayout(sqlite::Database& db) {
  if (auto renamed = execAll(db, kRenameFirstLayout); !renamed) return renamed;
  if (auto made = createTables(db); !made) return made;
  if (auto copied = copyFirstLayout(db, "first_"); !copied) return copied;
  // The first layout copied the legacy database only into an empty store.
  auto events = db.queryInteger("SELECT COUNT(*) FROM events");
  if (!events) return base::fail(events.error());
  if (*events > 0) {
    if (auto marked = db.exec("INSERT INTO meta (key, value) VALUES ('legacy_copied', 'before')"); !marked) {
      return marked;
    }
  }
  return execAll(db, kDropFirstLayout);
}

base::Status createOrConvertFirstLayout(sqlite::Database& db) {
  auto firstLayout = db.queryInteger("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'usage_events'");
  if (!firstLayout) return base::fail(firstLayout.error());
  return *firstLayout > 0 ? convertFirstLayout(db) : createTables(db);
}

// The ladder: each step brings a store of one version to the next it
// knows. A new file and the first layout have no version (0).
struct MigrationStep {
  int64_t from;
  int64_t to;
  base::Status (*run)(sqlite::Database& db);
};
constexpr MigrationStep kMigrationSteps[] = {
    {0, kSingleCopyVersion, createOrConvertFirstLayout},
    {kKeyedEventsVersion, kSingleCopyVersion, renumberKeyedEvents},
    {kSingleCopyVersion, kCopiesVersion, addCopies},
    {kCopiesVersion, kProjectsVersion, addProjects},
    {kProjectsVersion, kDaySumsVersion, addDaySums},
    {kDaySumsVersion, kResumePointsVersion, addResumePoints},
    {kResumePointsVersion, kAwaitedParentsVersion, addAwaitedParents},
};
static_assert(kMigrationSteps[std::size(kMigrationSteps) - 1].to == kSchemaVersion);

base::Result<int64_t> compatibleVersion(sqlite::Database& db) {
  auto hasMeta = db.queryInteger("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
  if (!hasMeta) return base::fail(hasMeta.error());
  if (*hasMeta == 0) return int64_t{0};
  return db.queryInteger("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'compatible_version'");
}

// A store of a newer version is used as it is when it says that this
// version may use it; any other is refused, naming both versions.
base::Status checkNewer(sqlite::Database& db, int64_t version) {
  auto compatible = compatibleVersion(db);
  if (!compatible) return base::fail(compatible.error());
  if (*compatible >= 1 && *compatible <= kSchemaVersion) return {};
  return base::failf("database schema version {} is newer than this tallyglow ({})", version, kSchemaVersion);
}

base::Status runMigrationSteps(sqlite::Database& db, int64_t version) {
  while (version < kSchemaVersion) {
    const auto* step = std::find_if(std::begin(kMigrationSteps), std::end(kMigrationSteps),
                                    [&](const MigrationStep& s) { return s.from == version; });
    if (step == std::end(kMigrationSteps)) return base::failf("database schema version {} is not known", version);
    if (auto done = step->run(db); !done) return done;
    version = step->to;
  }
  const std::string setVersion = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
  if (auto done = db.exec(setVersion.c_str()); !done) return done;
  auto note = db.prepare(
      "INSERT INTO meta (key, value) VALUES ('compatible_version', ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (!note) return base::fail(note.error());
  note->bind(1, std::to_string(kCompatibleVersion));
  return note->run();
}

}  // namespace

base::Status copyFirstLayout(sqlite::Database& db, std::string_view prefix) {
  for (const char* sql : {kCopySources, kCopyEventSources, kCopyModels, kCopyEvents}) {
    const std::string statement = fmt::format(fmt::runtime(sql), prefix, kFirstLayoutDay);
    if (auto done = db.exec(statement.c_str()); !done) return done;
  }
  auto unconverted = db.queryInteger(fmt::format(fmt::runtime(kCountUnconverted), prefix, kFirstLayoutDay));
  if (!unconverted) return base::fail(unconverted.error());
  if (*unconverted == 0) return {};
  auto note = db.prepare(kNoteUnconverted);
  if (!note) return base::fail(note.error());
  note->bind(1, *unconverted);
  return note->run();
}

base::Status rebuildDaySums(sqlite::Database& db) {
  if (auto cleared = db.exec("DELETE FROM day_sums"); !cleared) return cleared;
  return db.exec(kFillDaySums);
}

int64_t promptClass(int64_t promptTokens) {
  int64_t index = 0;
  for (int64_t bound : kPromptClassBounds) {
    if (promptTokens <= bound) return index;
    ++index;
  }
  return index;
}

base::Status addStoreFunctions(sqlite::Database& db) {
  if (auto added = db.addTextFunction("event_key", eventKey); !added) return added;
  if (auto added = db.addTextFunction("unix_seconds", unixSecondsOfText); !added) return added;
  if (auto added = db.addTextFunction("day_number", dayNumber); !added) return added;
  if (auto added = db.addTextFunction("provider_code", storedProviderCode); !added) return added;
  return db.addSaturatingSum();
}

base::Result<bool> schemaCurrent(sqlite::Database& db) {
  auto version = db.queryInteger("PRAGMA user_version");
  if (!version) return base::fail(version.error());
  if (*version < kSchemaVersion) return false;
  if (*version == kSchemaVersion) return true;
  if (auto usable = checkNewer(db, *version); !usable) return base::fail(usable.error());
  return true;
}

base::Status migrateSchema(sqlite::Database& db) {
  if (auto added = addStoreFunctions(db); !added) return added;
  auto version = db.queryInteger("PRAGMA user_version");
  if (!version) return base::fail(version.error());
  if (*version == kSchemaVersion) return {};
  if (*version > kSchemaVersion) return checkNewer(db, *version);

  // Checked again under the write lock: another process may have migrated.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return base::fail(tx.error());
  version = db.queryInteger("PRAGMA user_version");
  if (!version) return base::fail(version.error());
  if (*version > kSchemaVersion) return checkNewer(db, *version);
  if (*version < kSchemaVersion) {
    if (auto migrated = runMigrationSteps(db, *version); !migrated) return migrated;
  }
  return tx->commit();
}

int providerCode(std::string_view provider) {
  const int code = model::storeCodeOf(provider);
  return code < 0 ? kUnknownProvider : code;
}

std::string_view providerName(int64_t code) { return model::nameOfStoreCode(code); }

int64_t dayNumber(std::string_view dayKey) {
  const auto date = base::parseDayKey(dayKey);
  if (!date) return kBeforeAllDays;
  return std::chrono::sys_days(*date).time_since_epoch().count();
}

std::string dayKeyText(int64_t day) {
  return base::dayKey(base::Date(std::chrono::sys_days(std::chrono::days(day))));
}

// A 40-digit hex identifier gives its first 64 bits; any other text is
// hashed first, so every text has a key.
int64_t eventKey(std::string_view id) {
  // Asked for every event the store writes: one pass over the digits.
  static constexpr auto kDigit = [] {
    std::array<int8_t, 256> digit{};
    digit.fill(-1);
    for (int c = 0; c < 10; ++c) digit['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) digit['a' + c] = static_cast<int8_t>(10 + c);
    return digit;
  }();
  if (id.size() == 40) {
    uint64_t key = 0;
    int8_t all = 0;
    for (size_t i = 0; i < 40; ++i) {
      const int8_t digit = kDigit[static_cast<unsigned char>(id[i])];
      all |= digit;
      if (i < 16) key = (key << 4) | static_cast<uint64_t>(digit & 0x0F);
    }
    if (all >= 0) return static_cast<int64_t>(key);
  }
  const std::string hashed = base::sha1Hex(id);
  uint64_t key = 0;
  std::from_chars(hashed.data(), hashed.data() + 16, key, 16);
  return static_cast<int64_t>(key);
}

}  // namespace store
