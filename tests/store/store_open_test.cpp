#include <sys/stat.h>

#include <gtest/gtest.h>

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
    auto legacy = store::Store::Open(legacyPath());
    ASSERT_TRUE(legacy) << legacy.error().message();
    ASSERT_TRUE(legacy->ReplaceFileEvents("claude", "/old/a.jsonl", 10, base::Instant{1, 0, 0},
                                          {makeEvent("e1", "claude", "/old/a.jsonl", "2025-01-02", 5),
                                           makeEvent("e2", "claude", "/old/a.jsonl", "2025-01-03", 7)}));
    legacy->Close();
  }

  TempHome m_home;
};

TEST_F(StoreOpen, FirstRunCreatesDirectoryAndEmptyTables) {
  auto opened = store::Store::Open(storePath());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened->tableCount("usage_events"), 0);
  opened->Close();
  struct stat st {};
  ASSERT_EQ(::stat((m_home / ".tallyglow").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~0022u);
  EXPECT_EQ(queryRows(storePath(), "SELECT name FROM sqlite_master ORDER BY name"),
            "file_states\nidx_usage_events_day_provider\nidx_usage_events_source_file\n"
            "sqlite_autoindex_file_states_1\nsqlite_autoindex_usage_events_1\nusage_events\n");
}

TEST_F(StoreOpen, CopiesLegacyDataOnceAndLeavesItUnchanged) {
  makeLegacy();
  const std::string before = testing_support::fileDigest(legacyPath());
  auto opened = store::Store::Open(storePath());
  ASSERT_TRUE(opened) << opened.error().message();
  opened->Close();
  EXPECT_EQ(queryRows(storePath(), "SELECT id, day, total_tokens FROM usage_events ORDER BY id"),
            "e1|2025-01-02|5\ne2|2025-01-03|7\n");
  EXPECT_EQ(queryRows(storePath(), "SELECT provider, path, size_bytes, mod_unix_ms FROM file_states"),
            "claude|/old/a.jsonl|10|1000\n");
  EXPECT_EQ(testing_support::fileDigest(legacyPath()), before);
  EXPECT_EQ(queryRows(storePath(), "SELECT name FROM pragma_database_list ORDER BY name"), "main\n");

  // A store that already holds events never attaches the legacy file again.
  testing_support::writeText(legacyPath(), std::string(4096, 'x'));  // would fail an attach
  auto again = store::Store::Open(storePath());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again->tableCount("usage_events"), 2);
}

TEST_F(StoreOpen, OpeningTheLegacyPathItselfSkipsTheCopy) {
  makeLegacy();
  auto opened = store::Store::Open(legacyPath());
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened->tableCount("usage_events"), 2);
}

TEST_F(StoreOpen, LegacyWithoutEventsCopiesNothing) {
  { auto legacy = store::Store::Open(legacyPath()); ASSERT_TRUE(legacy); }
  for (int run = 0; run < 2; ++run) {
    auto opened = store::Store::Open(storePath());
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened->tableCount("usage_events"), 0);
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
       "count legacy usage events: no such table: legacy.usage_events"},
      {"colliding file states",
       [&] {
         makeLegacy();
         auto target = store::Store::Open(legacyPath() + ".tmp");
         ASSERT_TRUE(target->ReplaceFileEvents("claude", "/old/a.jsonl", 1, base::Instant{}, {}));
         target->Close();
         std::rename((legacyPath() + ".tmp").c_str(), storePath().c_str());
       },
       "copy legacy file states: UNIQUE constraint failed: file_states.provider, file_states.path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(legacyPath().c_str());
    std::remove(storePath().c_str());
    ::mkdir((m_home / ".tallyglow").c_str(), 0755);
    c.prepare();
    const std::string before = testing_support::fileDigest(legacyPath());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = store::Store::Open(storePath());
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), c.messagePrefix);
    }
    EXPECT_EQ(testing_support::fileDigest(legacyPath()), before);
    // A failed copy leaves no copied rows behind.
    EXPECT_EQ(queryRows(storePath(), "SELECT COUNT(*) FROM usage_events"), "0\n");
  }
}

TEST_F(StoreOpen, BadStorePathsNameTheCause) {
  auto directory = store::Store::Open(m_home.home());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "open sqlite: unable to open database file");

  testing_support::writeText(m_home / "junk.db", std::string(4096, 'j'));
  auto junk = store::Store::Open(m_home / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "migrate sqlite: file is not a database");

  testing_support::writeText(m_home / "file", "x");
  auto underFile = store::Store::Open(m_home / "file/sub/t.db");
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error().message(), "create db directory: mkdir " + (m_home / "file") + ": not a directory");
}

TEST_F(StoreOpen, MissingHomeFailsTheDefaultPath) {
  m_home.env().set("HOME", std::nullopt);
  auto path = store::DefaultDBPath();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "resolve home dir: $HOME is not defined");
}

}  // namespace
