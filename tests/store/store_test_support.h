#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tallyglow/store/sqlite.h"

#include "tallyglow/model/types.h"

namespace testing_support {

// An event of the given provider and file with a fixed time and counts.
inline model::UsageEvent makeEvent(const std::string& id, const std::string& provider,
                                   const std::string& file, const std::string& day, int64_t total) {
  model::UsageEvent event;
  event.ID = id;
  event.provider = provider;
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
    for (const std::string& text : {e.ID, e.provider, e.SourceFile, base::formatUTC(e.EventTime), e.Day, e.Model}) {
      insert->bind(column++, std::string_view(text));
    }
    for (int64_t count : {e.InputTokens, e.CacheReadTokens, e.CacheWriteTokens, e.OutputTokens, e.TotalTokens}) {
      insert->bind(column++, count);
    }
    ASSERT_TRUE(insert->run());
    auto state = db->prepare("INSERT OR IGNORE INTO file_states VALUES (?, ?, 10, 1000)");
    state->bind(1, std::string_view(e.provider));
    state->bind(2, std::string_view(e.SourceFile));
    ASSERT_TRUE(state->run());
  }
}

}  // namespace testing_support
