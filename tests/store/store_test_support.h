#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tallyglow/store/schema.h"
#include "tallyglow/store/store.h"
#include "tallyglow/database/sqlite.h"

#include "tallyglow/model/types.h"

namespace testing_support {

// Replaces a file's events in one go (the product reads in batches).
inline base::Status replaceFileEvents(store::Store& store, std::string_view provider, std::string_view path,
                                      int64_t sizeBytes, const base::Instant& modTime,
                                      const std::vector<model::UsageEvent>& events) {
  auto replacement = store.beginFileReplacement(provider, path);
  if (!replacement) return base::fail(replacement.error());
  if (auto added = replacement->add(events); !added) return added;
  return replacement->commit(sizeBytes, modTime);
}

// Rows of a table or view of the store's file, read beside the store.
inline int64_t tableCount(const std::string& dbPath, const std::string& table) {
  auto db = sqlite::Database::open(dbPath, sqlite::OpenMode::readOnly);
  if (!db) return -1;
  auto count = db->queryInteger("SELECT COUNT(*) FROM " + table);
  return count ? *count : -1;
}

// An event of the given provider and file with a fixed time and counts.
inline model::UsageEvent makeEvent(const std::string& id, const std::string& provider,
                                   const std::string& file, const std::string& day, int64_t total) {
  model::UsageEvent event;
  event.ID = id;
  event.Provider = provider;
  event.SourceFile = file;
  event.EventTime = base::Instant{1735787045, 0, 0};  // 2025-01-02T03:04:05Z
  event.Day = day;
  event.Model = "m";
  event.InputTokens = total;
  event.TotalTokens = total;
  return event;
}

// A database in the first layout (as the first tallyglow and its
// predecessor wrote it), with the given events and one state per file.
inline void makeFirstLayoutDB(const std::string& path, const std::vector<model::UsageEvent>& events) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(db) << db.error().message();
  for (const char* statement : {
           "CREATE TABLE usage_events (id TEXT PRIMARY KEY, provider TEXT NOT NULL, "
           "source_file TEXT NOT NULL, event_time TEXT NOT NULL, day TEXT NOT NULL, model TEXT NOT NULL, "
           "input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, "
           "cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL)",
           "CREATE INDEX idx_usage_events_day_provider ON usage_events(day, provider)",
           "CREATE INDEX idx_usage_events_source_file ON usage_events(provider, source_file)",
           "CREATE TABLE file_states (provider TEXT NOT NULL, path TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
           "mod_unix_ms INTEGER NOT NULL, PRIMARY KEY (provider, path))"}) {
    ASSERT_TRUE(db->exec(statement));
  }
  for (const model::UsageEvent& e : events) {
    auto insert = db->prepare("INSERT INTO usage_events VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_TRUE(insert);
    int column = 1;
    for (const std::string& text : {e.ID, e.Provider, e.SourceFile, base::formatUTC(e.EventTime), e.Day, e.Model}) {
      insert->bind(column++, std::string_view(text));
    }
    for (int64_t count : {e.InputTokens, e.CacheReadTokens, e.CacheWriteTokens, e.OutputTokens, e.TotalTokens}) {
      insert->bind(column++, count);
    }
    ASSERT_TRUE(insert->run());
    auto state = db->prepare("INSERT OR IGNORE INTO file_states VALUES (?, ?, 10, 1000)");
    state->bind(1, std::string_view(e.Provider));
    state->bind(2, std::string_view(e.SourceFile));
    ASSERT_TRUE(state->run());
  }
}

// A database of schema version 2, where events were keyed by their identity,
// with the given events and one state per file.
inline void makeKeyedLayoutDB(const std::string& path, const std::vector<model::UsageEvent>& events) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(db) << db.error().message();
  for (const char* statement : {
           "CREATE TABLE sources (id INTEGER PRIMARY KEY, provider TEXT NOT NULL, path TEXT NOT NULL, "
           "size_bytes INTEGER NOT NULL, mod_unix_ms INTEGER NOT NULL, UNIQUE (provider, path))",
           "CREATE TABLE models (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
           "CREATE TABLE events (id INTEGER PRIMARY KEY, source_id INTEGER NOT NULL, provider INTEGER NOT NULL, "
           "day INTEGER NOT NULL, unix_time INTEGER NOT NULL, model_id INTEGER NOT NULL, "
           "input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, "
           "cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, total_tokens INTEGER NOT NULL)",
           "CREATE INDEX events_by_day ON events (day, provider)",
           "CREATE INDEX events_by_source ON events (source_id)",
           "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
           "CREATE VIEW usage_events AS SELECT printf('%016x', e.id) AS id, s.provider AS provider, "
           "s.path AS source_file, strftime('%Y-%m-%dT%H:%M:%SZ', e.unix_time, 'unixepoch') AS event_time, "
           "date(e.day * 86400, 'unixepoch') AS day, m.name AS model, "
           "e.input_tokens AS input_tokens, e.cache_read_tokens AS cache_read_tokens, "
           "e.cache_write_tokens AS cache_write_tokens, e.output_tokens AS output_tokens, "
           "e.total_tokens AS total_tokens "
           "FROM events AS e JOIN sources AS s ON s.id = e.source_id JOIN models AS m ON m.id = e.model_id",
           "CREATE VIEW file_states AS SELECT provider, path, size_bytes, mod_unix_ms FROM sources",
           "INSERT INTO meta VALUES ('legacy_copied', 'yes')",
           "PRAGMA user_version = 2"}) {
    ASSERT_TRUE(db->exec(statement)) << statement;
  }
  for (const model::UsageEvent& e : events) {
    auto source = db->prepare("INSERT INTO sources (provider, path, size_bytes, mod_unix_ms) VALUES (?, ?, 10, 1000) "
                              "ON CONFLICT DO UPDATE SET size_bytes = 10 RETURNING id");
    source->bind(1, std::string_view(e.Provider));
    source->bind(2, std::string_view(e.SourceFile));
    ASSERT_TRUE(source->step());
    const int64_t sourceID = source->columnInt64(0);
    auto model = db->prepare("INSERT INTO models (name) VALUES (?) ON CONFLICT DO UPDATE SET name = name RETURNING id");
    model->bind(1, std::string_view(e.Model));
    ASSERT_TRUE(model->step());
    const int64_t modelID = model->columnInt64(0);
    auto insert = db->prepare("INSERT INTO events VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int column = 1;
    for (int64_t value : {store::eventKey(e.ID), sourceID, int64_t{store::providerCode(e.Provider)},
                          store::dayNumber(e.Day), e.EventTime.seconds, modelID, e.InputTokens, e.CacheReadTokens,
                          e.CacheWriteTokens, e.OutputTokens, e.TotalTokens}) {
      insert->bind(column++, value);
    }
    ASSERT_TRUE(insert->run());
  }
}

}  // namespace testing_support
