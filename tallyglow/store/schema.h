#pragma once
// The store's tables, and the migration of older databases into them.
//
// Each event has an identity (64 bits of a SHA-1 over what makes a reply
// that reply), unique in the table, so a reply found in several files is one
// row, its most complete copy; the other copies wait in their own table.
// Event rows are numbered in the order they are written. Each
// event names the source it was read from; a source path, a provider and a
// model name are held once. The views usage_events and file_states show the
// rows in the older, readable shape for anyone who queries the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tallyglow/database/sqlite.h"

namespace store {

inline constexpr int kSchemaVersion = 8;
// The oldest version of this program's schema that may use a store this
// version wrote (kept in the store's meta as "compatible_version"): a later
// version that only adds to the store raises kSchemaVersion but not this.
inline constexpr int kCompatibleVersion = 6;

// Brings the database to kSchemaVersion inside one write transaction, by
// steps from the version it has: creates the tables in a new file, or
// converts a database of the first layout (usage_events and file_states
// tables) or of versions 2 and 3 without changing a total of files that
// are gone; transcripts still there are read again by the current rules.
// A database of a newer version is used as it is when it names this
// version compatible, and refused otherwise.
base::Status migrateSchema(sqlite::Database& db);

// The SQL functions the store's statements use (migrateSchema adds them).
base::Status addStoreFunctions(sqlite::Database& db);

// True when the database is at a version this program uses without a change.
base::Result<bool> schemaCurrent(sqlite::Database& db);

// Copies the first-layout tables of the attached database `schema` into the
// current tables (inside the caller's transaction).
base::Status copyFirstLayout(sqlite::Database& db, std::string_view schema);

// The stored key of an event identifier: a 40-digit hex identifier gives its
// first 64 bits, any other text is hashed first.
int64_t eventKey(std::string_view id);

// Provider codes as stored; their order is the providers' byte order. Any
// other name is kUnknownProvider, which is never stored.
inline constexpr int kUnknownProvider = -1;

// The sizes of prompt (input, cache read and cache write) that the day sums
// keep apart: a long-context limit that is one of them is applied from the
// sums; any other makes a report read the events themselves.
inline constexpr int64_t kPromptClassBounds[] = {100000, 128000, 200000, 272000};

// The class of a prompt's size: the index of the first bound it is not
// above (4 above them all).
int64_t promptClass(int64_t promptTokens);

// Sums the events into day_sums again (after events were written by SQL).
base::Status rebuildDaySums(sqlite::Database& db);

// The project of an event whose source names none (and of every event a
// version before projects stored).
inline constexpr int64_t kNoProject = 0;

// The store's page cache: up to 16 MB, filled only as pages are read. New
// events land at random places of the identity index, and the cache keeps a
// transcript of a million replies from reading the same pages again and again.
inline constexpr const char* kStoreCache = "PRAGMA cache_size = -16000";
int providerCode(std::string_view provider);
// The name of a stored code; "" for a code no assistant has.
std::string_view providerName(int64_t code);

// A day is stored as its number of days since 1970-01-01 (2 or 3 bytes):
// "2025-01-02" <-> 20090. A text that is no date gives kBeforeAllDays.
inline constexpr int64_t kBeforeAllDays = -1'000'000'000;
int64_t dayNumber(std::string_view dayKey);
std::string dayKeyText(int64_t dayNumber);

}  // namespace store
