#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::makeEvent;
using testing_support::queryRows;
using testing_support::TempHome;

class StoreOpen : public ::testing::Test {
 protected:
  std::string legacyPath() { return m_home / ".ledgerix/ledgerix.db"; }
  std::string storePath() { return m_home / ".tallyglow/tallyglow.db"; }

  // A legacy database with two events of one file and its state.
  void makeLegacy() {
    testing_support::makeFirstLayoutDB(legacyPath(), {makeEvent("e1", "claude", "/old/a.jsonl", "2025-01-02", 5),
                                                      makeEvent("e2", "claude", "/old/a.jsonl", "2025-01-03", 7)});
  }

  TempHome m_home;
};

TEST_F(StoreOpen, FirstRunCreatesDirectoryAndEmptyTables) {
  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 0);
  opened->close();
  struct stat st {};
  ASSERT_EQ(::stat((m_home / ".tallyglow").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~0022u);
  EXPECT_EQ(queryRows(storePath(), "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            "table|awaited_parents\ntable|copies\nindex|copies_by_source\ntable|day_sums\n"
            "table|events\nindex|events_by_day\nindex|events_by_identity\nindex|events_by_source\nview|file_states\n"
            "table|meta\n"
            "table|models\ntable|projects\ntable|resume_points\ntable|skipped_lines\ntable|sources\nview|usage_events\n");
  EXPECT_EQ(queryRows(storePath(), "PRAGMA user_version"), "8\n");
}

TEST_F(StoreOpen, CopiesLegacyDataOnceAndLeavesItUnchanged) {
  makeLegacy();
  const std::string before = testing_support::fileDigest(legacyPath());
  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  opened->close();
  EXPECT_EQ(queryRows(storePath(), "SELECT day, total_tokens FROM usage_events ORDER BY day"),
            "2025-01-02|5\n2025-01-03|7\n");
  // The copied events are in the day sums the reports read.
  EXPECT_EQ(queryRows(storePath(), "SELECT date(day * 86400, 'unixepoch'), total_tokens FROM day_sums ORDER BY day"),
            "2025-01-02|5\n2025-01-03|7\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT provider, path, size_bytes, mod_unix_ms FROM file_states"),
            "claude|/old/a.jsonl|10|1000\n");
  EXPECT_EQ(testing_support::fileDigest(legacyPath()), before);
  EXPECT_EQ(queryRows(storePath(), "SELECT name FROM pragma_database_list ORDER BY name"), "main\n");

  // A store that already holds events never attaches the legacy file again.
  testing_support::writeText(legacyPath(), std::string(4096, 'x'));  // would fail an attach
  auto again = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 2);
}

// The earlier database is looked for only where the command says (it
// resolves the home folder once, at its start): a store opened without
// it copies nothing and records nothing, so the next open still copies.
TEST_F(StoreOpen, TheLegacyCopyNeedsItsPathFromTheCommand) {
  makeLegacy();
  {
    auto opened = store::Store::open(storePath());
    ASSERT_TRUE(opened) << opened.error().message();
  }
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 0);
  EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM meta WHERE key = 'legacy_copied'"), "0\n");
  auto copied = store::Store::open(storePath(), store::Store::Access::read, legacyPath());
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 2);
}

TEST_F(StoreOpen, OpeningTheLegacyPathItselfSkipsTheCopy) {
  makeLegacy();
  auto opened = store::Store::open(legacyPath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened);
  EXPECT_EQ(testing_support::tableCount(legacyPath(), "usage_events"), 2);
}

TEST_F(StoreOpen, LegacyWithoutEventsCopiesNothing) {
  testing_support::makeFirstLayoutDB(legacyPath(), {});
  for (int run = 0; run < 2; ++run) {
    auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 0);
  }
}

TEST_F(StoreOpen, BadLegacyDatabasesFailTheOpenAndStayUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string messagePrefix;
  } cases[] = {
      {"not a database", [&] { testing_support::writeText(legacyPath(), std::string(4096, 'x')); },
       "attach legacy db: file is not a database"},
      {"no events table",
       [&] {
         auto db = sqlite::Database::open(legacyPath(), sqlite::OpenMode::readWriteCreate);
         ASSERT_TRUE(db->exec("CREATE TABLE other (x INTEGER)"));
       },
       "copy legacy usage events: no such table: legacy.file_states"},
      {"events without file states",
       [&] {
         auto db = sqlite::Database::open(legacyPath(), sqlite::OpenMode::readWriteCreate);
         ASSERT_TRUE(db->exec("CREATE TABLE usage_events (id TEXT)"));
       },
       "copy legacy usage events: no such table: legacy.file_states"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(legacyPath().c_str());
    std::remove(storePath().c_str());
    ::mkdir((m_home / ".tallyglow").c_str(), 0755);
    c.prepare();
    const std::string before = testing_support::fileDigest(legacyPath());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), c.messagePrefix);
    }
    EXPECT_EQ(testing_support::fileDigest(legacyPath()), before);
    // A failed copy leaves no copied rows behind.
    EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM usage_events"), "0\n");
  }
}

TEST_F(StoreOpen, LegacyIsCopiedOnceEvenAfterTheStoreIsEmptied) {
  makeLegacy();
  {
    auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->forget("claude", std::nullopt));
    EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 0);
  }
  auto again = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 0);
}

TEST_F(StoreOpen, FirstLayoutStoreMigratesWithEqualTotals) {
  std::vector<model::UsageEvent> events;
  for (int i = 0; i < 40; ++i) {
    const char* provider = i % 3 == 0 ? "claude" : i % 3 == 1 ? "codex" : "opencode";
    auto event = makeEvent(base::sha1Hex(std::to_string(i)), provider, "/f" + std::to_string(i % 4) + ".jsonl",
                           "2025-01-0" + std::to_string(1 + i % 5), 1000 + i);
    event.Model = i % 2 ? "model-a" : "model-b";
    event.CacheReadTokens = i;
    event.OutputTokens = 2 * i;
    events.push_back(event);
  }
  testing_support::makeFirstLayoutDB(storePath(), events);
  const std::string sums =
      "SELECT day, provider, SUM(input_tokens), SUM(cache_read_tokens), SUM(output_tokens), SUM(total_tokens), "
      "COUNT(*) FROM usage_events GROUP BY day, provider ORDER BY day, provider";
  const std::string before = queryRows(storePath(), sums);
  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  opened->close();
  EXPECT_EQ(queryRows(storePath(), "PRAGMA user_version"), "8\n");
  EXPECT_EQ(queryRows(storePath(), sums), before);
  // The day sums start from the converted events.
  EXPECT_EQ(queryRows(storePath(), "SELECT SUM(events), SUM(total_tokens) FROM day_sums"),
            queryRows(storePath(), "SELECT COUNT(*), SUM(total_tokens) FROM events"));
  // Sources still there are read again by the current rules (and for their
  // projects); the events of those that are gone stay as they were.
  EXPECT_EQ(queryRows(storePath(), "SELECT DISTINCT size_bytes, mod_unix_ms FROM file_states"), "-1|-1\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'first_%'"), "0\n");
  // A store that held events before its conversion never copies the legacy file.
  makeLegacy();
  auto again = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(again);
  EXPECT_EQ(testing_support::tableCount(storePath(), "usage_events"), 40);
}

TEST_F(StoreOpen, FirstLayoutRowsOfOddShapesAreConvertedOrCountedNeverBlocking) {
  auto event = [](const std::string& id, const std::string& provider, const std::string& day, int64_t total) {
    return makeEvent(id, provider, "/f.jsonl", day, total);
  };
  auto noDayNoTime = event("d", "claude", "sometime", 8);
  noDayNoTime.EventTime = base::Instant{-100'000'000'000, 0, 0};  // formats as no date SQLite reads
  testing_support::makeFirstLayoutDB(
      storePath(), {event("a", "Claude", "2025-01-02", 1),        // upper case: converted
                    event("b", " codex", "2025-01-02", 2),        // stray space: converted
                    event("c", "claude", "2025-02-30", 4),        // no such day: its event time's date
                    noDayNoTime,                                  // neither: left out and counted
                    event("e", "bard", "2025-01-02", 16)});       // no known assistant: the same
  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  auto facts = opened->databaseFacts();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->Unconverted, 2);
  opened->close();
  EXPECT_EQ(queryRows(storePath(), "SELECT provider, day, total_tokens FROM usage_events ORDER BY total_tokens"),
            "claude|2025-01-02|1\ncodex|2025-01-02|2\nclaude|2025-01-02|4\n");
  // Every later open works.
  EXPECT_TRUE(store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath()));
}

TEST_F(StoreOpen, KeyedLayoutIsRenumberedFileByFile) {
  std::vector<model::UsageEvent> events;
  for (int i = 0; i < 30; ++i) {
    auto event = makeEvent(base::sha1Hex(std::to_string(i)), i % 2 ? "claude" : "codex",
                           "/f" + std::to_string(i % 3) + ".jsonl", "2025-01-0" + std::to_string(1 + i % 4), 100 + i);
    event.EventTime.seconds += i;
    event.Model = i % 3 ? "model-a" : "model-b";
    events.push_back(event);
  }
  testing_support::makeKeyedLayoutDB(storePath(), events);

  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  // Rows are numbered file by file, in time order within a file.
  EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM events AS a JOIN events AS b ON b.id = a.id + 1 "
                                   "WHERE b.source_id < a.source_id OR "
                                   "(b.source_id = a.source_id AND b.unix_time < a.unix_time)"),
            "0\n");
  // The same reply read again from its file replaces its row, not a second one.
  auto again = events.front();
  again.TotalTokens = 1;
  ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "codex", again.SourceFile, 10, base::Instant{1, 0, 0}, {again}));
  opened->close();

  EXPECT_EQ(queryRows(storePath(), "PRAGMA user_version"), "8\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM usage_events"), "26\n");  // codex /f0.jsonl held 5, now 1
  EXPECT_EQ(queryRows(storePath(), "SELECT total_tokens FROM usage_events WHERE id = '" +
                                       std::string(events.front().ID, 0, 16) + "'"),
            "1\n");
  EXPECT_EQ(queryRows(storePath(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'keyed_events'"), "0\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT provider, path FROM file_states ORDER BY provider, path"),
            "claude|/f0.jsonl\nclaude|/f1.jsonl\nclaude|/f2.jsonl\ncodex|/f0.jsonl\ncodex|/f1.jsonl\ncodex|/f2.jsonl\n");
}

TEST_F(StoreOpen, KeyedLayoutMigratesWithoutChangingAnything) {
  std::vector<model::UsageEvent> events;
  for (int i = 0; i < 12; ++i) {
    events.push_back(makeEvent(base::sha1Hex("k" + std::to_string(i)), i % 3 == 0 ? "opencode" : "claude",
                               "/g" + std::to_string(i % 2) + ".jsonl", "2025-02-1" + std::to_string(i % 5), 7 * i));
  }
  testing_support::makeKeyedLayoutDB(storePath(), events);
  const std::string rows = "SELECT * FROM usage_events ORDER BY id";
  const std::string before = queryRows(storePath(), rows);
  auto opened = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
  ASSERT_TRUE(opened) << opened.error().message();
  opened->close();
  EXPECT_EQ(queryRows(storePath(), rows), before);
  EXPECT_EQ(queryRows(storePath(), "SELECT key, value FROM meta"), "legacy_copied|yes\ncompatible_version|6\n");
}

TEST_F(StoreOpen, NewerSchemaIsRefused) {
  {
    auto db = sqlite::Database::open(m_home / "v9.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db->exec("PRAGMA user_version = 10"));
  }
  auto opened = store::Store::open(m_home / "v9.db");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "migrate sqlite: database schema version 10 is newer than this tallyglow (8)");
}

TEST_F(StoreOpen, NewerCompatibleSchemaOpensAsItIs) {
  {
    auto made = store::Store::open(storePath(), store::Store::Access::readWrite, legacyPath());
    ASSERT_TRUE(made);
  }
  struct Case {
    const char* name;
    const char* compatible;
    bool opens;
  } cases[] = {{"says this version may use it", "6", true},
               {"says an older one may", "5", true},
               {"needs a newer one", "9", false},
               {"says nothing", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = sqlite::Database::open(storePath(), sqlite::OpenMode::readWriteCreate);
      ASSERT_TRUE(db->exec("PRAGMA user_version = 9; DELETE FROM meta WHERE key = 'compatible_version'"));
      if (c.compatible != nullptr) {
        auto note = db->prepare("INSERT INTO meta VALUES ('compatible_version', ?)");
        note->bind(1, std::string_view(c.compatible));
        ASSERT_TRUE(note->run());
      }
    }
    for (auto access : {store::Store::Access::readWrite, store::Store::Access::read}) {
      auto opened = store::Store::open(storePath(), access);
      if (c.opens) {
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_TRUE(opened->dailyUsageSince("2025-01-01"));
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), "migrate sqlite: database schema version 9 is newer than this tallyglow (8)");
      }
    }
    EXPECT_EQ(queryRows(storePath(), "PRAGMA user_version"), "9\n");
  }
}

TEST_F(StoreOpen, ReadingNeverMakesAFileOrFolder) {
  const std::string missing = m_home / "typo/usage.db";
  auto opened = store::Store::open(missing, store::Store::Access::read);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open sqlite: there is no database at \"" + missing + "\"");
  EXPECT_FALSE(std::filesystem::exists(m_home / "typo"));

  // A store of an older layout is converted all the same, then read.
  testing_support::makeKeyedLayoutDB(storePath(), {testing_support::makeEvent("a", "codex", "/x", "2025-01-02", 7)});
  auto old = store::Store::open(storePath(), store::Store::Access::read);
  ASSERT_TRUE(old) << old.error().message();
  auto rows = old->dailyUsageSince("2025-01-01");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].TotalTokens, 7);
  EXPECT_EQ(queryRows(storePath(), "PRAGMA user_version"), "8\n");

  // A current store opened to read refuses writes.
  old->close();
  auto reader = store::Store::open(storePath(), store::Store::Access::read);
  ASSERT_TRUE(reader);
  auto refused = reader->setMeta("k", "v");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("readonly"));
}

TEST_F(StoreOpen, BadStorePathsNameTheCause) {
  auto directory = store::Store::open(m_home.home());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "open sqlite: unable to open database file");

  testing_support::writeText(m_home / "junk.db", std::string(4096, 'j'));
  auto junk = store::Store::open(m_home / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "migrate sqlite: file is not a database");

  // Paths that SQLite would turn into a private database that vanishes.
  for (const char* path : {"", ":memory:"}) {
    auto nothing = store::Store::open(path);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(),
              fmt::format("open sqlite: {} is not a database file path", *path ? path : "\"\""));
  }

  testing_support::writeText(m_home / "file", "x");
  auto underFile = store::Store::open(m_home / "file/sub/t.db");
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error().message(), "create db directory: mkdir " + (m_home / "file") + ": not a directory");
}

TEST_F(StoreOpen, MissingHomeFailsTheDefaultPath) {
  m_home.env().set("HOME", std::nullopt);
  auto path = store::defaultDBPath();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "resolve home dir: $HOME is not defined");
}

}  // namespace
