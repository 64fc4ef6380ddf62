#include "tallyglow/database/sqlite.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(Database, FailuresCarryTheirKindInPlainWords) {
  testing_support::TempDir dir;

  // A file whose pages are damaged past its header.
  const std::string damaged = dir / "damaged.db";
  {
    auto db = sqlite::Database::open(damaged, sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES (hex(randomblob(3000)))"));
  }
  std::string bytes = testing_support::readText(damaged);
  for (size_t at = 4096; at < bytes.size(); ++at) bytes[at] = '\xff';
  testing_support::writeText(damaged, bytes);
  auto db = sqlite::Database::open(damaged, sqlite::OpenMode::readOnly);
  ASSERT_TRUE(db);
  auto read = db->queryInteger("SELECT COUNT(*) FROM t");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "database is corrupt");
  EXPECT_TRUE(sqlite::isCorrupt(base::wrapError("read", read.error())));
  EXPECT_FALSE(sqlite::isBusy(read.error()));

  // A file that is no database at all keeps SQLite's own words.
  testing_support::writeText(dir / "junk.db", std::string(4096, 'x'));
  auto junk = sqlite::Database::open(dir / "junk.db", sqlite::OpenMode::readOnly);
  ASSERT_TRUE(junk);
  auto junkRead = junk->queryInteger("SELECT COUNT(*) FROM sqlite_master");
  ASSERT_FALSE(junkRead);
  EXPECT_EQ(junkRead.error().message(), "file is not a database");
  EXPECT_TRUE(sqlite::isCorrupt(junkRead.error()));

  // A database that may not grow is a full disk.
  auto small = sqlite::Database::open(dir / "small.db", sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(small);
  ASSERT_TRUE(small->exec("CREATE TABLE t (x BLOB); PRAGMA max_page_count = 3"));
  auto grown = small->exec("INSERT INTO t VALUES (randomblob(100000))");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message(), "disk full");
  EXPECT_TRUE(sqlite::isFull(grown.error()));

  // A writer kept out by another's lock.
  auto first = sqlite::Database::open(dir / "busy.db", sqlite::OpenMode::readWriteCreate);
  auto second = sqlite::Database::open(dir / "busy.db", sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(first && second);
  auto held = sqlite::Transaction::begin(*first);
  ASSERT_TRUE(held);
  auto refused = sqlite::Transaction::begin(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "database is locked");
  EXPECT_TRUE(sqlite::isBusy(refused.error()));
  EXPECT_FALSE(sqlite::isFull(refused.error()));
}

TEST(Database, ClosingEndsTheConnectionWithItsKeptStatements) {
  testing_support::TempDir dir;
  const std::string path = dir / "wal.db";
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)"));
  static constexpr const char* kSelect = "SELECT x FROM t";
  auto kept = db->cached(kSelect);
  ASSERT_TRUE(kept);
  ASSERT_TRUE((*kept)->step());
  // Handed out again, the same statement starts over.
  auto again = db->cached(kSelect);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *kept);
  ASSERT_TRUE((*again)->step());
  EXPECT_EQ((*again)->columnInt64(0), 1);
  ASSERT_TRUE(fs::exists(path + "-wal"));
  // Only a connection that really ends checkpoints and removes its log.
  db->close();
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(Database, StoreClosesEveryStatementItKept) {
  testing_support::TempHome home;
  const std::string path = home / "t.db";
  auto opened = store::Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(testing_support::replaceFileEvents(
      *opened, "claude", "/a.jsonl", 1, base::Instant{},
      {testing_support::makeEvent("e", "claude", "/a.jsonl", "2025-01-02", 5)}));
  ASSERT_TRUE(opened->fileState("claude", "/a.jsonl"));
  ASSERT_TRUE(opened->meta("x"));
  ASSERT_TRUE(fs::exists(path + "-wal"));
  opened->close();
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(Database, RollbacksAreCounted) {
  testing_support::TempDir dir;
  auto db = sqlite::Database::open(dir / "r.db", sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(db);
  {
    auto outer = sqlite::Transaction::begin(*db);
    ASSERT_TRUE(outer);
    { auto inner = sqlite::Transaction::begin(*db); }  // dropped: rolled back
    EXPECT_EQ(db->rollbacks(), 1u);
    auto kept = sqlite::Transaction::begin(*db);
    ASSERT_TRUE(kept && kept->commit());
    EXPECT_EQ(db->rollbacks(), 1u);
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(db->rollbacks(), 1u);
}

// A model's id remembered from a write that was rolled back is not used:
// the event written next names the model row that exists.
TEST(Database, StoreForgetsModelIdsOfARolledBackWrite) {
  testing_support::TempHome home;
  auto opened = store::Store::open(home / "t.db");
  ASSERT_TRUE(opened);
  auto event = testing_support::makeEvent("e", "claude", "/a.jsonl", "2025-01-02", 5);
  event.Model = "fresh-model";
  ASSERT_TRUE(opened->beginGroup());
  {
    auto dropped = opened->beginFileReplacement("claude", "/a.jsonl");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->add({event}));
  }
  auto other = event;
  other.Model = "other-model";  // takes the id the dropped insert had
  ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "claude", "/b.jsonl", 1, base::Instant{}, {other}));
  event.ID = "e2";
  ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "claude", "/a.jsonl", 1, base::Instant{}, {event}));
  ASSERT_TRUE(opened->commitGroup());
  opened->close();
  EXPECT_EQ(testing_support::queryRows(home / "t.db", "SELECT source_file, model FROM usage_events ORDER BY 1"),
            "/a.jsonl|fresh-model\n/b.jsonl|other-model\n");
}

}  // namespace
