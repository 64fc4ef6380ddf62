#include "tallyglow/collect/opencode/opencode_reader.h"
#include "tallyglow/collect/opencode/opencode_assistant.h"
#include "tallyglow/collect/opencode/private_copy.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tallyglow/collect/opencode/opencode_records.h"
#include "tallyglow/collect/scan/scan_each.h"
#include "tests/collect/scan_support.h"
#include "tests/collect/opencode_db.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;

std::string describe(const std::vector<model::UsageEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    text += fmt::format("{} {} {}/{}/{}/{}={} [{}]\n", base::formatUTC(e.EventTime), e.Day, e.InputTokens,
                        e.CacheReadTokens, e.CacheWriteTokens, e.OutputTokens, e.TotalTokens, e.Model);
  }
  return text;
}

TEST(OpenCodeRecords, DecodesStrictlyWithCaseInsensitiveKeys) {
  auto part = collect::decodeOpenCodePart(
      R"({"TYPE":"x","type":"step-finish","tokens":{"Input":3,"output":4,"cache":{"READ":5,"write":null},"total":null},"extra":[1]})");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Type, "step-finish");
  EXPECT_EQ(part->Tokens.Input, 3);
  EXPECT_EQ(part->Tokens.Output, 4);
  EXPECT_EQ(part->Tokens.Cache.Read, 5);
  EXPECT_EQ(part->Tokens.Cache.Write, 0);

  for (const char* bad : {R"({"tokens":{"input":12.5}})", R"({"tokens":{"input":"12"}})",
                          R"({"tokens":{"input":1e2}})", R"({"type":7})", R"({"tokens":[1]})", "[1]", "{",
                          R"({"tokens":{"input":18446744073709551615}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(collect::decodeOpenCodePart(bad));
  }
  EXPECT_FALSE(collect::decodeOpenCodeMessage(R"({"role":1})"));
  EXPECT_TRUE(collect::decodeOpenCodeMessage("null"));
  EXPECT_EQ(collect::decodeOpenCodeMessage(R"({"ROLE":"user","role":"assistant"})")->Role, "assistant");
}

TEST(OpenCodeReader, TurnsStepFinishPartsIntoEvents) {
  TempHome home{"America/New_York"};
  const std::string path = home / "opencode.db";
  {
    OpenCodeDB db(path);
    db.message("m1", R"({"role":"assistant","modelID":"gpt-x","providerID":"acme"})");
    db.message("m2", R"({"role":"user","modelID":"gpt-x"})");
    db.message("m3", R"({"modelID":" ","providerID":"acme"})");
    db.message("m4", R"({"role":"assistant"})");
    db.part("p2", "m1", 1735689600000, stepFinish(R"({"total":0,"input":10,"output":5,"cache":{"read":100,"write":0}})"));
    db.part("p1", "m1", 1735689600000, stepFinish(R"({"total":90,"input":10,"output":5,"reasoning":50})"));
    db.part("p3", "m2", 1735689601000, stepFinish(R"({"input":10})"));
    db.part("p4", "m3", 1735689602000, stepFinish(R"({"input":10,"cache":{"read":-7}})"));
    db.part("p5", "m4", 1735689603000, stepFinish(R"({"input":12.5})"));
    db.part("p6", "m4", 1735689604000, stepFinish(R"({"total":0})"));
    db.part("p7", "m4", 1735689605000, R"({"type":"text","tokens":{"input":10}})");
    db.part("p8", "missing", 1735689606000, stepFinish(R"({"input":10})"));
    db.part("p9", "m4", 1735689607000, stepFinish(R"({"input":1})"));
  }
  auto events = collect::parseOpenCodeDB(path);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(describe(*events),
            "2025-01-01T00:00:00Z 2024-12-31 10/0/0/5=90 [gpt-x]\n"
            "2025-01-01T00:00:00Z 2024-12-31 10/100/0/5=115 [gpt-x]\n"
            "2025-01-01T00:00:02Z 2024-12-31 10/0/0/0=10 [acme]\n"
            "2025-01-01T00:00:07Z 2024-12-31 1/0/0/0=1 [unknown]\n");
  // The part id alone, so the same database at another path is the same usage.
  EXPECT_EQ((*events)[0].ID, base::sha1Hex("opencode|p1"));
}

TEST(OpenCodeReader, BrokenDatabasesAreErrors) {
  TempHome home;
  writeText(home / "junk.db", std::string(4096, 'x'));
  auto junk = collect::parseOpenCodeDB(home / "junk.db");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "open opencode db \"" + (home / "junk.db") + "\": file is not a database");

  // Only real tables of the expected shape are read: a view (here a
  // recursive one that never ends) or a missing table names the file.
  const std::string shape = "\": part is not a table of the expected shape";
  { OpenCodeDB db(home / "nopart.db"); ASSERT_TRUE(db.db().exec("DROP TABLE part")); }
  EXPECT_EQ(collect::parseOpenCodeDB(home / "nopart.db").error().message(),
            "open opencode db \"" + (home / "nopart.db") + shape);
  {
    OpenCodeDB db(home / "view.db");
    ASSERT_TRUE(db.db().exec(
        "DROP TABLE part; CREATE VIEW part (id, message_id, session_id, time_created, data) AS "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i, 'm', 's', i, '{\"type\":\"step-finish\"}' FROM n"));
  }
  EXPECT_EQ(collect::parseOpenCodeDB(home / "view.db").error().message(),
            "open opencode db \"" + (home / "view.db") + shape);
  { OpenCodeDB db(home / "narrow.db"); ASSERT_TRUE(db.db().exec("ALTER TABLE part DROP COLUMN session_id")); }
  EXPECT_EQ(collect::parseOpenCodeDB(home / "narrow.db").error().message(),
            "open opencode db \"" + (home / "narrow.db") + shape);

  // Rows of the wrong kinds are passed over, the others still count.
  {
    OpenCodeDB db(home / "odd.db");
    db.message("m", R"({"role":"assistant"})");
    ASSERT_TRUE(db.db().exec("INSERT INTO part (id, message_id, session_id, time_created, data) VALUES "
                             "('p1', 'm', NULL, 1, '{\"type\":\"step-finish\",\"tokens\":{\"input\":1}}'), "
                             "('p2', 'm', 's', 2, NULL), "
                             "('p3', 'm', 's', 'yesterday', '{\"type\":\"step-finish\",\"tokens\":{\"input\":2}}'), "
                             "('p4', 'm', 's', 1735689600000, '{\"type\":\"step-finish\",\"tokens\":{\"input\":4}}')"));
  }
  auto odd = collect::parseOpenCodeDB(home / "odd.db");
  ASSERT_TRUE(odd) << odd.error().message();
  ASSERT_EQ(odd->size(), 1u);
  EXPECT_EQ((*odd)[0].InputTokens, 4);
}

TEST(OpenCodeScan, KeepsHistoryAndCountsAMovedDatabaseOnce) {
  TempHome home;
  home.env().set("OPENCODE_DATA_DIR", home / "oc");
  {
    OpenCodeDB db(home / "oc/opencode.db");
    db.message("m", R"({"role":"assistant"})");
    db.part("p", "m", 1735689600000, stepFinish(R"({"input":10})"));
  }
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const auto totals = [&] { return queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"); };
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 1, 0, 1}));
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 0, 1, 0}));

  // Copied to a new data folder and the old one removed: counted once.
  std::filesystem::create_directories(home / "new");
  std::filesystem::copy_file(home / "oc/opencode.db", home / "new/opencode.db");
  std::filesystem::remove_all(home / "oc");
  home.env().set("OPENCODE_DATA_DIR", home / "new");
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 1, 0, 1}));
  EXPECT_EQ(totals(), "1|10\n");

  // No database at all keeps the history; a directory in its place is an
  // error that names it, and deletes nothing either.
  home.env().set("OPENCODE_DATA_DIR", home / "nowhere");
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 0, 0, 0}));
  std::filesystem::create_directories(home / "odd/opencode.db");
  home.env().set("OPENCODE_DATA_DIR", home / "odd");
  auto odd = testing_support::scanAll(*store, {"opencode"});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "opencode db \"" + (home / "odd/opencode.db") + "\" is not a regular file");
  EXPECT_EQ(totals(), "1|10\n");
}

TEST(OpenCodeScan, UsageStillInTheLogIsSeenByTheNextCollect) {
  TempHome home;
  home.env().set("OPENCODE_DATA_DIR", home / "oc");
  OpenCodeDB live(home / "oc/opencode.db");
  ASSERT_TRUE(live.db().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0"));
  live.message("m", R"({"role":"assistant"})");
  live.part("p1", "m", 1735689600000, stepFinish(R"({"input":10})"));
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 1, 0, 1}));
  // OpenCode keeps running: the new part goes to the log, the database file
  // itself keeps its size and time.
  live.part("p2", "m", 1735689601000, stepFinish(R"({"input":5})"));
  EXPECT_EQ(testing_support::scanAll(*store, {"opencode"})->front(), (collect::CollectResult{"opencode", 1, 0, 2}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT SUM(total_tokens) FROM usage_events"), "15\n");
}

TEST(OpenCodeScan, AnEarlyReadOfAChangedDatabaseIsReadAgain) {
  TempHome home;
  home.env().set("OPENCODE_DATA_DIR", home / "oc");
  OpenCodeDB live(home / "oc/opencode.db");
  live.message("m", R"({"role":"assistant"})");
  live.part("p1", "m", 1735689600000, stepFinish(R"({"input":10})"));
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const collect::ScanSettings twoReaders{.Progress = nullptr, .Jobs = 2};
  // Started early, as the scan of all assistants does; the database gains a
  // part before the OpenCode turn comes: that turn reads it again.
  auto scanner = collect::openCodeAssistant().makeScanner({home / "oc/opencode.db"});
  scanner->prepare(*store, twoReaders);
  live.part("p2", "m", 1735689601000, stepFinish(R"({"input":5})"));
  setModTime(home / "oc/opencode.db", 1900000000, 0);
  auto result = scanner->collect(*store, twoReaders);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (collect::CollectResult{"opencode", 1, 0, 2}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT SUM(total_tokens) FROM usage_events"), "15\n");
  // Unchanged, an early read's events are the ones stored.
  live.part("p3", "m", 1735689602000, stepFinish(R"({"input":1})"));
  auto again = collect::openCodeAssistant().makeScanner({home / "oc/opencode.db"});
  again->prepare(*store, twoReaders);
  result = again->collect(*store, twoReaders);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (collect::CollectResult{"opencode", 1, 0, 3}));
}

// A database holding one reply of 10 input tokens.
void oneReply(const std::string& path) {
  OpenCodeDB db(path);
  db.message("m", R"({"role":"assistant"})");
  db.part("p1", "m", 1735689600000, stepFinish(R"({"input":10})"));
}

TEST(OpenCodeScan, AHotJournalIsReadThroughAPrivateCopy) {
  TempHome home;
  const std::string path = home / "oc/opencode.db";
  oneReply(path);
  // OpenCode killed inside a write transaction leaves a hot journal behind.
  const pid_t child = ::fork();
  if (child == 0) {
    auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
    (void)db->exec("PRAGMA cache_size = 1; BEGIN");
    for (int i = 0; i < 200; ++i) {
      (void)db->exec(("INSERT INTO part VALUES ('x" + std::to_string(i) + "', 'm', 's', 1, '" +
                      stepFinish(R"({"input":1000})") + std::string(2000, ' ') + "')").c_str());
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  const std::string database = fileDigest(path), journal = fileDigest(path + "-journal");
  auto events = collect::parseOpenCodeDB(path);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(describe(*events), "2025-01-01T00:00:00Z 2025-01-01 10/0/0/0=10 [unknown]\n");
  EXPECT_EQ(fileDigest(path), database);
  EXPECT_EQ(fileDigest(path + "-journal"), journal);
}

TEST(OpenCodeScan, AReadWaitsForOpenCodesOwnWrite) {
  TempHome home;
  const std::string path = home / "oc/opencode.db";
  oneReply(path);
  // Another process holds the write lock of a rollback-journal database
  // for a moment, as OpenCode does while it writes.
  std::optional<DatabaseHolder> holder(std::in_place, path, "BEGIN EXCLUSIVE", 400, "COMMIT");
  auto events = collect::parseOpenCodeDB(path);
  holder.reset();
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(events->size(), 1u);
}

TEST(OpenCodeScan, APrivateCopyIsTakenAgainWhenTheJournalChangedWhileItWasCopied) {
  TempHome home;
  const std::string path = home / "oc/opencode.db";
  oneReply(path);
  writeText(path + "-journal", "first");
  int copies = 0;
  auto copy = collect::PrivateCopy::make(path, [&] {
    // The writer goes on while the first copy is made.
    if (++copies == 1) writeText(path + "-journal", "first and more");
  });
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(readText(copy->databasePath() + "-journal"), "first and more");
}

TEST(OpenCodeScan, ReadsWithoutChangingTheDatabaseAndSeesItsLog) {
  TempHome home;
  home.env().set("OPENCODE_DATA_DIR", home / "oc");
  OpenCodeDB live(home / "oc/opencode.db");
  ASSERT_TRUE(live.db().exec("PRAGMA journal_mode=WAL"));
  live.message("m", R"({"role":"assistant"})");
  live.part("p", "m", 1735689600000, stepFinish(R"({"input":10})"));  // still in the log
  const std::string before = fileDigest(home / "oc/opencode.db");
  auto events = collect::parseOpenCodeDB(home / "oc/opencode.db");
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(events->size(), 1u);
  EXPECT_EQ(fileDigest(home / "oc/opencode.db"), before);
}

}  // namespace
