#include <gtest/gtest.h>

#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::makeEvent;
using testing_support::queryRows;

class FileStates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(m_home / "t.db");
    ASSERT_TRUE(opened) << opened.error().message();
    m_store.emplace(std::move(*opened));
  }
  std::string rows(const std::string& sql) { return queryRows(m_home / "t.db", sql); }

  testing_support::TempHome m_home;
  std::optional<store::Store> m_store;
};

TEST_F(FileStates, UnknownFileIsNotFoundWithoutError) {
  auto state = m_store->FileState("claude", "/a.jsonl");
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
}

TEST_F(FileStates, ReplaceStoresEventsAndStateInStoredForm) {
  auto event = makeEvent("e1", "claude", "/a.jsonl", "2025-01-02", 10);
  event.EventTime = *base::parseRFC3339("2025-01-02T05:04:05.120+02:00");
  const base::Instant modTime{1700000000, 123999999, 0};
  ASSERT_TRUE(m_store->ReplaceFileEvents("claude", "/a.jsonl", 42, modTime, {event}));
  EXPECT_EQ(rows("SELECT id, provider, source_file, event_time, day, model, input_tokens, total_tokens "
                 "FROM usage_events"),
            "e1|claude|/a.jsonl|2025-01-02T03:04:05.12Z|2025-01-02|m|10|10\n");
  auto state = m_store->FileState("claude", "/a.jsonl");
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->SizeBytes, 42);
  EXPECT_EQ((*state)->ModUnixMS, 1700000000123);  // sub-millisecond digits dropped

  // Replacing again leaves one copy; an empty list clears events but keeps the state.
  ASSERT_TRUE(m_store->ReplaceFileEvents("claude", "/a.jsonl", 42, modTime, {event}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "1\n");
  ASSERT_TRUE(m_store->ReplaceFileEvents("claude", "/a.jsonl", 50, base::Instant{5, 0, 0}, {}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "0\n");
  EXPECT_EQ(rows("SELECT size_bytes, mod_unix_ms FROM file_states"), "50|5000\n");
}

TEST_F(FileStates, FailedReplacementLeavesEverythingAsItWas) {
  ASSERT_TRUE(m_store->ReplaceFileEvents("claude", "/a.jsonl", 1, base::Instant{1, 0, 0},
                                         {makeEvent("old", "claude", "/a.jsonl", "2025-01-02", 3)}));
  ASSERT_TRUE(m_store->ReplaceFileEvents("claude", "/b.jsonl", 1, base::Instant{1, 0, 0},
                                         {makeEvent("taken", "claude", "/b.jsonl", "2025-01-02", 4)}));
  auto failed = m_store->ReplaceFileEvents(
      "claude", "/a.jsonl", 2, base::Instant{2, 0, 0},
      {makeEvent("new", "claude", "/a.jsonl", "2025-01-02", 5), makeEvent("taken", "claude", "/a.jsonl", "2025-01-02", 6)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "insert usage event: UNIQUE constraint failed: usage_events.id");
  EXPECT_EQ(rows("SELECT id, source_file FROM usage_events ORDER BY id"), "old|/a.jsonl\ntaken|/b.jsonl\n");
  EXPECT_EQ(rows("SELECT path, size_bytes FROM file_states ORDER BY path"), "/a.jsonl|1\n/b.jsonl|1\n");
}

TEST_F(FileStates, DeleteMissingFilesDropsOnlyAbsentFilesOfTheProvider) {
  for (const char* path : {"/a.jsonl", "/b.jsonl"}) {
    ASSERT_TRUE(m_store->ReplaceFileEvents("claude", path, 1, base::Instant{},
                                           {makeEvent(std::string("c") + path, "claude", path, "2025-01-02", 1)}));
  }
  ASSERT_TRUE(m_store->ReplaceFileEvents("codex", "/b.jsonl", 1, base::Instant{},
                                         {makeEvent("x", "codex", "/b.jsonl", "2025-01-02", 1)}));

  ASSERT_TRUE(m_store->DeleteMissingFiles("claude", {"/a.jsonl", "/b.jsonl"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "3\n");

  ASSERT_TRUE(m_store->DeleteMissingFiles("claude", {"/a.jsonl"}));
  EXPECT_EQ(rows("SELECT provider, source_file FROM usage_events ORDER BY provider, source_file"),
            "claude|/a.jsonl\ncodex|/b.jsonl\n");
  EXPECT_EQ(rows("SELECT provider, path FROM file_states ORDER BY provider, path"),
            "claude|/a.jsonl\ncodex|/b.jsonl\n");
}

}  // namespace
