#pragma once
// The usage store: one SQLite file of usage events and scanned-file states.
//
//   auto store = store::Store::Open(path);      // schema + one-time legacy copy
//   auto state = store->FileState("claude", file);
//   store->ReplaceFileEvents("claude", file, size, modTime, events);
//   store->DeleteMissingFiles("claude", currentPaths);
//   auto rows = store->DailyUsageSince("2025-03-01");
//   store->Close();
//
// A store lives for one command. It keeps one connection, with a busy
// timeout so that a second tallyglow process waits for the first instead of
// failing at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tallyglow/model/types.h"
#include "tallyglow/store/sqlite.h"

namespace store {

// What the store recorded about a source file the last time it was read.
struct FileState {
  model::Provider provider;
  std::string Path;
  int64_t SizeBytes = 0;
  int64_t ModUnixMS = 0;
};

using PathSet = std::unordered_set<std::string>;

// home/.tallyglow/tallyglow.db; "resolve home dir: %w" without a home.
base::Result<std::string> DefaultDBPath();

// home/.ledgerix/ledgerix.db, read once into an empty store and never changed.
base::Result<std::string> legacyDBPath();

class Store {
 public:
  static base::Result<Store> Open(const std::string& path);
  void Close();

  // Nothing stored: nullopt, no error.
  base::Result<std::optional<store::FileState>> FileState(std::string_view provider,
                                                          std::string_view path);

  // Replaces the file's events and records its size and time, all or nothing.
  base::Status ReplaceFileEvents(std::string_view provider, std::string_view path,
                                 int64_t sizeBytes, const base::Instant& modTime,
                                 const std::vector<model::UsageEvent>& events);

  // Drops the events and states of the provider's files not in currentPaths.
  base::Status DeleteMissingFiles(std::string_view provider, const PathSet& currentPaths);

  // Per day and provider from sinceDay on, by day then provider.
  base::Result<std::vector<model::DailyUsageRow>> DailyUsageSince(std::string_view sinceDay);
  // Per provider on one day, by provider.
  base::Result<std::vector<model::DailyUsageRow>> DailyUsageForDay(std::string_view day);

  base::Result<int64_t> tableCount(std::string_view table);

  // Groups the changes that follow into one commit; each file's replacement
  // stays all or nothing inside it (a savepoint). A commit costs an fsync, so
  // a scan of thousands of files commits a group every few hundred ms instead.
  base::Status beginGroup();
  base::Status commitGroup();

 private:
  explicit Store(sqlite::Database db) : m_db(std::move(db)) {}
  base::Status migrate();
  base::Status migrateLegacyData(const std::string& path);
  base::Status copyLegacyTables();

  sqlite::Database m_db;
};

}  // namespace store
