#include "tallyglow/collect/scan/scan_each.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "tallyglow/model/assistants.h"
#include "tallyglow/collect/claude/claude_reader.h"
#include "tallyglow/collect/reading/jsonl_reader.h"
#include "tallyglow/database/sqlite.h"
#include "tests/collect/scan_support.h"
#include "tests/collect/claude_lines.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;

class ClaudeScan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open(m_home / "t.db");
    ASSERT_TRUE(opened);
    m_store.emplace(std::move(*opened));
  }
  std::string project(const std::string& name) { return m_home / (".claude/projects/p/" + name); }
  std::string scan(int jobs = 0) {
    auto results = testing_support::scanAll(*m_store, {"claude"}, {.Progress = nullptr, .Jobs = jobs});
    if (!results) return "error: " + results.error().message();
    const auto& r = results->front();
    return fmt::format("scanned={} skipped={} events={}", r.FilesScanned, r.FilesSkipped, r.EventsWritten);
  }
  std::string totals() {
    return queryRows(m_home / "t.db", "SELECT COUNT(*), COALESCE(SUM(total_tokens), 0) FROM usage_events");
  }
  // A file that fails to store: the store refuses a reply of 666 tokens.
  void refuse666() {
    auto db = sqlite::Database::open(m_home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.total_tokens = 666 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }

  TempHome m_home;
  std::optional<store::Store> m_store;
};

TEST_F(ClaudeScan, IsIncrementalAndIdempotent) {
  writeText(project("a.jsonl"), ClaudeLine{}.text());
  writeText(project("b.jsonl"), ClaudeLine{.messageID = "other"}.text());
  EXPECT_EQ(scan(), "scanned=2 skipped=0 events=2");
  EXPECT_EQ(scan(), "scanned=0 skipped=2 events=0");

  // A file touched but not grown may have been rewritten anywhere: it is
  // read whole again, and nothing counts twice.
  setModTime(project("a.jsonl"), 2000000000, 0);
  EXPECT_EQ(scan(), "scanned=1 skipped=1 events=1");
  EXPECT_EQ(totals(), "2|200\n");

  // A change below the millisecond is no change.
  setModTime(project("a.jsonl"), 2000000000, 999);
  EXPECT_EQ(scan(), "scanned=0 skipped=2 events=0");

  // A deleted file keeps its events and state: the assistants delete old
  // transcripts, and what was collected stays history.
  ASSERT_EQ(::unlink(project("b.jsonl").c_str()), 0);
  EXPECT_EQ(scan(), "scanned=0 skipped=1 events=0");
  EXPECT_EQ(totals(), "2|200\n");
  EXPECT_EQ(queryRows(m_home / "t.db", "SELECT COUNT(*) FROM file_states"), "2\n");

  // No roots at all (say, a job started without CLAUDE_CONFIG_DIR): the
  // history stays.
  std::filesystem::remove_all(m_home / ".claude");
  EXPECT_EQ(scan(), "scanned=0 skipped=0 events=0");
  EXPECT_EQ(totals(), "2|200\n");
}

TEST_F(ClaudeScan, AFailingFileKeepsItsEventsUntilItChanges) {
  writeText(project("a.jsonl"), ClaudeLine{}.text());
  writeText(project("z.jsonl"), ClaudeLine{.messageID = "z"}.text());
  EXPECT_EQ(scan(), "scanned=2 skipped=0 events=2");
  refuse666();
  writeText(project("a.jsonl"), ClaudeLine{}.text() + ClaudeLine{.messageID = "bad", .usage = output(666)}.text());
  ::unlink(project("z.jsonl").c_str());
  // A file read before the failing one keeps what it stored in the failed run.
  writeText(project("0.jsonl"), ClaudeLine{.messageID = "zero", .usage = output(7)}.text());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(scan(), "error: insert usage event: refused");
  }
  // Old events stay, and no clean-up ran in the failed runs.
  EXPECT_EQ(totals(), "3|207\n");
  writeText(project("a.jsonl"), ClaudeLine{.usage = output(1)}.text());
  EXPECT_EQ(scan(), "scanned=1 skipped=1 events=1");
  EXPECT_EQ(totals(), "3|108\n");  // z.jsonl was deleted, its reply stays
}

TEST_F(ClaudeScan, ParallelReadersWriteInOrderAndStopAtTheFirstFailure) {
  // Twelve files; whatever the number of readers, the store ends the same,
  // and a failure keeps exactly the sequential outcome.
  refuse666();
  const auto name = [&](int i) { return project(fmt::format("f{:02}.jsonl", i)); };
  const auto line = [&](int i, int tokens) {
    return ClaudeLine{.messageID = fmt::format("m{}", i), .usage = output(tokens)}.text();
  };
  const auto fill = [&](int i, int tokens) { writeText(name(i), line(i, tokens)); };
  for (int jobs : {1, 2, 3, 8}) {
    SCOPED_TRACE(jobs);
    ASSERT_TRUE(m_store->forget("claude", std::nullopt));
    for (int i = 0; i < 12; ++i) {
      fill(i, 1);
      setModTime(name(i), 1000000000 + jobs, 0);
    }
    EXPECT_EQ(scan(jobs), "scanned=12 skipped=0 events=12");
    EXPECT_EQ(totals(), "12|12\n");
    // f02 grows (read from where its last read ended), f03 and f10 change,
    // f05 and f08 fail: f02's and f03's new figures are stored, the failing
    // f05 and everything after it keep what they had.
    writeText(name(2), line(2, 1) + line(102, 50));
    fill(3, 100);
    fill(10, 1000);
    for (int failing : {5, 8}) fill(failing, 666);
    EXPECT_EQ(scan(jobs), "error: insert usage event: refused");
    EXPECT_EQ(totals(), "13|161\n");
  }
}

TEST_F(ClaudeScan, AContinuedSessionCountsEachReplyOnce) {
  // The continued session's file starts with copies of the earlier replies.
  const std::string earlier = ClaudeLine{.messageID = "m1", .usage = output(5)}.text() +
                              ClaudeLine{.messageID = "m2", .requestID = "r2", .usage = output(6)}.text();
  writeText(project("first.jsonl"), earlier);
  EXPECT_EQ(scan(), "scanned=1 skipped=0 events=2");
  writeText(project("continued.jsonl"), earlier + ClaudeLine{.messageID = "m3", .usage = output(7)}.text());
  EXPECT_EQ(scan(), "scanned=1 skipped=1 events=3");
  EXPECT_EQ(totals(), "3|18\n");
  // The first file deleted by the assistant's clean-up: still each reply once.
  ASSERT_EQ(::unlink(project("first.jsonl").c_str()), 0);
  EXPECT_EQ(scan(), "scanned=0 skipped=1 events=0");
  EXPECT_EQ(totals(), "3|18\n");
}

TEST_F(ClaudeScan, ASubAgentReplyCountsOnceWhereverItIsFound) {
  ClaudeLine reply{.messageID = "msg_sub", .requestID = "req_sub", .usage = output(50)};
  std::string nested = reply.text();
  nested.pop_back();
  const std::string progress = R"({"type":"progress","data":{"type":"agent_progress","message":)" + nested + "}}\n";
  // Only in the parent's progress line: it counts.
  writeText(project("s.jsonl"), ClaudeLine{.usage = output(1)}.text() + progress);
  EXPECT_EQ(scan(), "scanned=1 skipped=0 events=2");
  EXPECT_EQ(totals(), "2|51\n");
  // The sub-agent's own file holds it too: still once.
  writeText(project("s/subagents/agent-1.jsonl"), reply.text());
  EXPECT_EQ(scan(), "scanned=1 skipped=1 events=1");
  EXPECT_EQ(totals(), "2|51\n");
}

// A sub-agent's reply as the parent transcript copies it, nested in a
// progress line.
std::string inProgressLine(const ClaudeLine& reply) {
  std::string nested = reply.text();
  nested.pop_back();
  return R"({"parentUuid":"p1","isSidechain":false,"type":"progress","data":{"type":"agent_progress","message":)" +
         nested + R"(,"prompt":"look","agentId":"a1b2"},"toolUseID":"toolu_1","timestamp":"2025-01-02T03:04:06Z"})" +
         "\n";
}

TEST_F(ClaudeScan, TheFinalCopyOfASubAgentReplyWinsOverASnapshot) {
  // The parent's progress line caught the reply while it streamed (output 8,
  // no stop reason); the sub-agent's own file holds the final reply.
  const ClaudeLine snapshot{.messageID = "msg_sub", .requestID = "req_sub", .usage = output(8)};
  const ClaudeLine final{.messageID = "msg_sub", .requestID = "req_sub", .usage = output(221)};
  const ClaudeLine parentOwn{.messageID = "msg_p", .requestID = "req_p", .usage = output(3)};
  // Either file's path may sort first.
  for (const auto& [parent, sub] : {std::pair{"a-parent.jsonl", "b/subagents/agent-1.jsonl"},
                                    std::pair{"z-parent.jsonl", "b/subagents/agent-1.jsonl"}}) {
    for (int jobs : {1, 4}) {
      SCOPED_TRACE(fmt::format("{} {}", parent, jobs));
      std::filesystem::remove_all(m_home / ".claude");
      ASSERT_TRUE(m_store->forget("claude", std::nullopt));
      writeText(project(parent), parentOwn.text() + inProgressLine(snapshot));
      writeText(project(sub), final.text());
      scan(jobs);
      EXPECT_EQ(totals(), "2|224\n");
      // Collected file by file as they grew, in both orders of arrival.
      ASSERT_TRUE(m_store->forget("claude", std::nullopt));
      ::unlink(project(parent).c_str());
      scan(jobs);
      writeText(project(parent), parentOwn.text() + inProgressLine(snapshot));
      scan(jobs);
      EXPECT_EQ(totals(), "2|224\n");
      // The sub-agent's file changes and no longer holds the reply: the
      // snapshot, the best copy left, counts from the same collect on.
      writeText(project(sub), "");
      scan(jobs);
      EXPECT_EQ(totals(), "2|11\n");
      writeText(project(sub), final.text());
      scan(jobs);
      EXPECT_EQ(totals(), "2|224\n");
    }
  }
}

TEST_F(ClaudeScan, AReplyWhoseKeptCopyIsDeletedStillCountsOnce) {
  const ClaudeLine reply{.messageID = "m", .requestID = "r", .usage = output(50)};
  writeText(project("a.jsonl"), reply.text());
  writeText(project("b.jsonl"), reply.text() + ClaudeLine{.messageID = "n", .usage = output(1)}.text());
  scan();
  EXPECT_EQ(totals(), "2|51\n");
  EXPECT_EQ(queryRows(m_home / "t.db", "SELECT COUNT(*) FROM copies"), "1\n");
  // a.jsonl held the kept copy; deleted, its reply is kept as history, and
  // the copy in b.jsonl stays the one waiting, never counted beside it.
  ::unlink(project("a.jsonl").c_str());
  scan();
  EXPECT_EQ(totals(), "2|51\n");
  // b.jsonl grows and is read again: still one reply.
  writeText(project("b.jsonl"), reply.text() + ClaudeLine{.messageID = "n", .usage = output(12)}.text());
  scan();
  EXPECT_EQ(totals(), "2|62\n");
}

TEST_F(ClaudeScan, GrowingFilesLineByLineCountsAsOneCollectAtTheEnd) {
  // Every shape at once: a Bedrock-style reply streamed over lines without a
  // request id, a snapshot in a progress line, the final reply in the
  // sub-agent's file, a reply repeated later in the file.
  const auto streamed = [](int output) {
    return ClaudeLine{.messageID = "msg_bdrk_1", .requestID = "", .usage = fmt::format(
        R"("input_tokens":4,"cache_read_input_tokens":900,"output_tokens":{})", output)}.text();
  };
  const std::map<std::string, std::string> files = {
      {"main.jsonl", streamed(3) + streamed(3) + streamed(3) + streamed(350) +
                         inProgressLine(ClaudeLine{.messageID = "s", .requestID = "rs", .usage = output(8)}) +
                         ClaudeLine{.messageID = "x", .requestID = "rx", .usage = output(5)}.text() +
                         ClaudeLine{.messageID = "x", .requestID = "rx", .usage = output(60)}.text()},
      {"main/subagents/agent-1.jsonl", ClaudeLine{.messageID = "s", .requestID = "rs", .usage = output(4)}.text() +
                                           ClaudeLine{.messageID = "s", .requestID = "rs", .usage = output(221)}.text()},
  };
  for (const auto& [name, text] : files) writeText(project(name), text);
  scan();
  const std::string atOnce = totals();
  EXPECT_EQ(atOnce, "3|1535\n");  // 1254 + 221 + 60

  std::filesystem::remove_all(m_home / ".claude");
  ASSERT_TRUE(m_store->forget("claude", std::nullopt));
  std::map<std::string, std::string> grown;
  for (bool more = true; more;) {
    more = false;
    for (const auto& [name, text] : files) {
      const size_t at = grown[name].size();
      if (at == text.size()) continue;
      grown[name] += text.substr(at, text.find('\n', at) + 1 - at);
      writeText(project(name), grown[name]);
      scan();
      more = true;
    }
  }
  EXPECT_EQ(totals(), atOnce);
}

TEST(StoreOfEarlierRules, IsReadAgainWhereFilesRemainAndKeptWhereTheyAreGone) {
  TempHome home;
  const std::string live = home / ".claude/projects/p/bedrock.jsonl";
  // Five lines of one streamed reply without a request id: five events under
  // the earlier rules, one now.
  std::string lines;
  for (int output : {3, 3, 3, 3, 350}) {
    lines += ClaudeLine{.messageID = "msg_bdrk_1", .requestID = "", .usage = fmt::format(
        R"("input_tokens":4,"output_tokens":{})", output)}.text();
  }
  writeText(live, lines);
  {
    auto opened = store::Store::open(home / "t.db");
    ASSERT_TRUE(opened);
    std::vector<model::UsageEvent> earlier;
    for (int i = 0; i < 5; ++i) {
      model::UsageEvent event{.ID = fmt::format("old-{}", i), .Provider = "claude", .SourceFile = live,
                              .EventTime = base::Instant{1735787045, 0, 0}, .Day = "2025-01-02", .Model = "m",
                              .InputTokens = 4, .OutputTokens = i == 4 ? 350 : 3,
                              .TotalTokens = i == 4 ? 354 : 7, .Project = {}};
      earlier.push_back(event);
    }
    auto gone = earlier.front();
    gone.ID = "gone";
    gone.SourceFile = home / ".claude/projects/p/deleted.jsonl";
    auto info = base::statPath(live);
    ASSERT_TRUE(info);
    ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "claude", live, info->sizeBytes, info->modTime, earlier));
    ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "claude", gone.SourceFile, 10, base::Instant{}, {gone}));
    opened->close();
  }
  // Back to the layout of the earlier rules: no table of copies, version 3.
  {
    auto db = sqlite::Database::open(home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("DROP TABLE day_sums") && db->exec("DROP TABLE resume_points") &&
                db->exec("DROP TABLE awaited_parents") &&
                db->exec("DROP TABLE copies") &&
                db->exec("DROP TABLE skipped_lines") &&
                db->exec("DROP TABLE projects") && db->exec("ALTER TABLE events DROP COLUMN project_id") &&
                db->exec("PRAGMA user_version = 3"));
  }
  EXPECT_EQ(queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"), "6|389\n");
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store) << store.error().message();
  auto results = testing_support::scanAll(*store, {"claude"});
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_EQ(results->front(), (collect::CollectResult{"claude", 1, 0, 1}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"), "2|361\n");
  EXPECT_EQ(queryRows(home / "t.db", "SELECT total_tokens FROM usage_events WHERE source_file LIKE '%deleted.jsonl'"),
            "7\n");
}

TEST_F(ClaudeScan, ALongTranscriptGoesToTheStoreInBatches) {
  // More replies than the reader holds at once; the first reply written
  // again at the very end (after its batch went out) still counts once,
  // with its last line's figures.
  std::string text;
  const int replies = 5000;
  for (int i = 0; i < replies; ++i) text += ClaudeLine{.messageID = "m" + std::to_string(i), .usage = output(1)}.text();
  text += ClaudeLine{.messageID = "m0", .usage = output(101)}.text();
  writeText(project("long.jsonl"), text);
  scan();
  EXPECT_EQ(totals(), fmt::format("{}|{}\n", replies, replies + 100));
  std::vector<size_t> batches;
  ASSERT_TRUE(collect::streamClaudeFile(project("long.jsonl"), [&](std::vector<model::UsageEvent>&& batch) -> base::Status {
    batches.push_back(batch.size());
    return {};
  }));
  EXPECT_EQ(batches, (std::vector<size_t>{4096, replies - 4096 + 1}));
}

TEST_F(ClaudeScan, RepliesStreamedFarApartInLongTranscriptsCountOnceEachWithTheirOwnFile) {
  // Thousands of replies pending at once, each written twice 300 lines
  // apart (the later line more complete), across the reader's window; then
  // a transcript of other replies, read into the batches the first left.
  std::string first;
  const int replies = 6000;
  for (int i = 0; i < replies + 300; ++i) {
    if (i < replies) first += ClaudeLine{.messageID = fmt::format("m{}", i), .model = "model-a", .usage = output(1)}.text();
    if (i >= 300) first += ClaudeLine{.messageID = fmt::format("m{}", i - 300), .model = "model-a", .usage = output(2)}.text();
  }
  writeText(m_home / ".claude/projects/folder-a/a.jsonl", first);
  std::string second;
  for (int i = 0; i < 5000; ++i) second += ClaudeLine{.messageID = fmt::format("n{}", i), .model = "", .usage = output(3)}.text();
  writeText(m_home / ".claude/projects/b/b.jsonl", second);
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    ASSERT_EQ(m_store->forget("claude", std::nullopt).value_or(-1), jobs == 1 ? 0 : replies + 5000);
    scan(jobs);
    EXPECT_EQ(queryRows(m_home / "t.db",
                        "SELECT m.name, p.path, s.path LIKE '%/a.jsonl', COUNT(*), SUM(e.output_tokens) FROM events AS e "
                        "JOIN models AS m ON m.id = e.model_id JOIN projects AS p ON p.id = e.project_id "
                        "JOIN sources AS s ON s.id = e.source_id GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"),
              fmt::format("model-a|folder-a|1|{}|{}\nunknown|b|0|5000|15000\n", replies, 2 * replies));
  }
}

TEST_F(ClaudeScan, ConfigDirRootsAreScannedOnceEach) {
  writeText(m_home / "cfg/projects/p/a.jsonl", ClaudeLine{}.text());
  writeText(project("default.jsonl"), ClaudeLine{}.text());
  m_home.env().set("CLAUDE_CONFIG_DIR", (m_home / "cfg") + "," + (m_home / "cfg/projects"));
  EXPECT_EQ(scan(), "scanned=1 skipped=0 events=1");
}

// The table of assistants follows the names and codes the store knows.
TEST(ScanAll, TheTableOfAssistantsFollowsTheModelsNames) {
  const auto table = collect::assistants();
  ASSERT_EQ(table.size(), model::kAssistants.size());
  for (size_t i = 0; i < table.size(); ++i) {
    ASSERT_NE(table[i], nullptr);
    EXPECT_EQ(table[i]->Name, model::kAssistants[i].Name);
    EXPECT_EQ(collect::findAssistant(model::kAssistants[i].Name), table[i]);
    EXPECT_NE(table[i]->locate, nullptr);
    EXPECT_NE(table[i]->makeScanner, nullptr);
    EXPECT_NE(table[i]->countSources, nullptr);
  }
  EXPECT_EQ(collect::findAssistant("Claude"), nullptr);
}

TEST(ScanAll, UnknownProviderScansNothing) {
  TempHome home;
  writeText(home / ".codex/sessions/a.jsonl", "");
  auto store = store::Store::open(home / "t.db");
  auto results = testing_support::scanAll(*store, {"codex", "bogus"});
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message(), "unsupported provider \"bogus\"");
  EXPECT_EQ(queryRows(home / "t.db", "SELECT COUNT(*) FROM file_states"), "0\n");

  auto all = testing_support::scanAll(*store, {"codex", "claude", "opencode", "claude"});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<collect::CollectResult>{
                      {"codex", 1, 0, 0}, {"claude", 0, 0, 0}, {"opencode", 0, 0, 0}, {"claude", 0, 0, 0}}));
}

}  // namespace

namespace {

TEST(ScanAll, FilesThatAreNotRegularArePassedOver) {
  testing_support::TempHome home;
  const std::string dir = home / ".claude/projects/p";
  testing_support::writeText(dir + "/a.jsonl", testing_support::ClaudeLine{}.text());
  ASSERT_EQ(::mkfifo((dir + "/fifo.jsonl").c_str(), 0644), 0);
  std::filesystem::create_directories(home / "elsewhere");
  ASSERT_EQ(::symlink((home / "elsewhere").c_str(), (dir + "/linked-dir.jsonl").c_str()), 0);
  auto store = store::Store::open(home / "t.db");
  auto results = testing_support::scanAll(*store, {"codex", "claude"});
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_EQ(results->back(), (collect::CollectResult{"claude", 1, 0, 1}));

  // A transcript replaced by a directory is passed over; its events stay.
  std::filesystem::remove(dir + "/a.jsonl");
  std::filesystem::create_directories(dir + "/a.jsonl");
  results = testing_support::scanAll(*store, {"claude"});
  ASSERT_TRUE(results);
  EXPECT_EQ(results->back(), (collect::CollectResult{"claude", 0, 0, 0}));
  EXPECT_EQ(testing_support::queryRows(home / "t.db", "SELECT COUNT(*) FROM usage_events"), "1\n");

  // Links that lead nowhere (dangling, or a loop) are passed over too.
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/loop.jsonl").c_str(), (dir + "/loop.jsonl").c_str()), 0);
  results = testing_support::scanAll(*store, {"claude", "opencode"});
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_EQ(results->size(), 2u);

  // The Codex metadata pass opens every file too; a FIFO must not block it.
  std::filesystem::create_directories(home / ".codex/sessions");
  ASSERT_EQ(::mkfifo((home / ".codex/sessions/s.jsonl").c_str(), 0644), 0);
  EXPECT_FALSE(collect::JsonlReader::open(home / ".codex/sessions/s.jsonl"));
  EXPECT_TRUE(testing_support::scanAll(*store, {"codex"}));
}

}  // namespace
