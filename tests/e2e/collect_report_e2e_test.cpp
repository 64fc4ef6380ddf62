// collect and report through the real binary, as a user runs them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tallyglow/database/sqlite.h"
#include "tests/collect/claude_lines.h"
#include "tests/collect/codex_lines.h"
#include "tests/collect/opencode_db.h"
#include "tests/support/test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using namespace testing_support;

std::string isoAgo(int64_t seconds) {
  return base::formatUTC(base::Instant{base::now().seconds - seconds, 0, 0});
}

std::string dayAgo(int64_t days) {
  return base::dayKey(base::addDays(base::localDate(base::now().seconds), -days));
}

class CollectReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Today: two replies (one streamed twice) in the default root, one in a second root.
    writeText(m_home / ".claude/projects/-home-u-app/s1.jsonl",
              ClaudeLine{.messageID = "m1", .timestamp = isoAgo(60), .usage = output(5)}.text() +
                  R"({"type":"user","message":{"content":"hi"}})" "\n" +
                  ClaudeLine{.messageID = "m1", .timestamp = isoAgo(59), .usage = output(40)}.text() +
                  ClaudeLine{.messageID = "m2", .timestamp = isoAgo(30)}.text());
    writeText(m_home / "work-claude/projects/-w/agent-1.jsonl",
              ClaudeLine{.messageID = "m3", .requestID = "", .timestamp = isoAgo(3 * 86400)}.text());
    m_home.env().set("CLAUDE_CONFIG_DIR", (m_home / "work-claude") + "," + (m_home / ".claude"));
  }

  TempHome m_home;
};

TEST_F(CollectReport, CollectsIncrementallyAndReports) {
  auto first = runTallyglow({"collect"});
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "codex: scanned=0 skipped=0 events=0\nclaude: scanned=2 skipped=0 events=3\n"
                       "opencode: scanned=0 skipped=0 events=0\n");
  EXPECT_EQ(runTallyglow({"collect", "--provider", "claude"}).out, "claude: scanned=0 skipped=2 events=0\n");

  auto today = runTallyglow({"report", "today"});
  EXPECT_EQ(today.out,
            "DAY          PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL\n" +
                fmt::format("{:<12} CLAUDE             10           30           20           80          140\n",
                            dayAgo(0)));
  auto daily = runTallyglow({"report", "daily", "--days", "7", "--json"});
  EXPECT_EQ(daily.exitCode, 0);
  EXPECT_THAT(daily.out, HasSubstr("\"days\": 7,"));
  EXPECT_THAT(daily.out, HasSubstr("\"day\": \"" + dayAgo(3) + "\""));
  EXPECT_LT(daily.out.find("\"day\": \"" + dayAgo(3)), daily.out.find("\"day\": \"" + dayAgo(0)));
  EXPECT_THAT(runTallyglow({"report", "daily", "--days", "3"}).out, Not(HasSubstr(dayAgo(3))));

  // A touched file is read again and counts nothing twice; a deleted one keeps its events.
  // (A time ahead of the file's own: the whole second now can be the very
  // millisecond it was written in.)
  setModTime(m_home / ".claude/projects/-home-u-app/s1.jsonl", base::now().seconds + 2, 0);
  EXPECT_EQ(runTallyglow({"collect", "--provider", "claude"}).out, "claude: scanned=1 skipped=1 events=2\n");
  EXPECT_EQ(runTallyglow({"report", "today"}).out, today.out);
  const std::string tenDays = runTallyglow({"report", "daily", "--days", "010"}).out;
  EXPECT_THAT(tenDays, HasSubstr(dayAgo(3)));
  std::filesystem::remove(m_home / "work-claude/projects/-w/agent-1.jsonl");
  runTallyglow({"collect"});
  EXPECT_EQ(runTallyglow({"report", "daily", "--days", "010"}).out, tenDays);
}

TEST_F(CollectReport, EmptyDatabaseReports) {
  ASSERT_EQ(runTallyglow({"collect", "--provider", "codex", "--db", m_home / "empty.db"}).exitCode, 0);
  auto table = runTallyglow({"report", "today", "--db", m_home / "empty.db"});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_EQ(table.out, "no usage rows found\n");
  auto json = runTallyglow({"report", "today", "--json", "--db", m_home / "empty.db"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(json.out.ends_with("\"days\": 1,\n  \"rows\": []\n}\n")) << json.out;
}

TEST_F(CollectReport, AllThreeAssistantsInProviderOrder) {
  const std::string now = isoAgo(10);
  writeText(m_home / ".codex/sessions/2025/r.jsonl", codexMeta("s") + codexTotal(now, 100, 20, 5));
  {
    OpenCodeDB db(m_home / ".local/share/opencode/opencode.db");
    db.message("m", R"({"role":"assistant","modelID":"x"})");
    db.part("p", "m", base::now().seconds * 1000, stepFinish(R"({"input":3,"output":4})"));
  }
  auto collected = runTallyglow({"collect"});
  EXPECT_EQ(collected.out, "codex: scanned=1 skipped=0 events=1\nclaude: scanned=2 skipped=0 events=3\n"
                           "opencode: scanned=1 skipped=0 events=1\n");
  const std::string day = fmt::format("{:<12} ", dayAgo(0));
  EXPECT_EQ(runTallyglow({"report", "today"}).out,
            "DAY          PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL\n" + day +
                "CLAUDE             10           30           20           80          140\n" + day +
                "CODEX              80           20            0            5          105\n" + day +
                "OPENCODE            3            0            0            4            7\n");
}

TEST_F(CollectReport, TwoProcessesCollectingAtOnceBothSucceed) {
  for (int i = 0; i < 40; ++i) {
    writeText(m_home / fmt::format(".claude/projects/bulk/f{}.jsonl", i),
              ClaudeLine{.messageID = fmt::format("b{}", i), .timestamp = isoAgo(5)}.text());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(m_home / ".tallyglow/tallyglow.db");
    base::ProcessResult a, b;
    std::thread other([&] { a = runTallyglow({"collect"}); });
    b = runTallyglow({"collect"});
    other.join();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(queryRows(m_home / ".tallyglow/tallyglow.db", "SELECT COUNT(*) FROM usage_events"), "43\n");
  }
}

TEST_F(CollectReport, UnreadableDirectoryFailsTheWalk) {
  // Permissions do not bind root, so the binary runs as an unprivileged user then.
  const std::string locked = m_home / ".claude/projects/locked";
  writeText(locked + "/a.jsonl", "");
  ::chmod(m_home.home().c_str(), 0755);
  ::chmod(locked.c_str(), 0);
  std::vector<std::string> command = {TALLYGLOW_BINARY, "collect", "--db", m_home / "db/t.db"};
  if (::geteuid() == 0) {
    ::mkdir((m_home / "db").c_str(), 0777);
    ::chmod((m_home / "db").c_str(), 0777);
    command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  base::ProcessRequest request{::geteuid() == 0 ? "setpriv" : TALLYGLOW_BINARY,
                         std::vector<std::string>(command.begin() + (::geteuid() == 0 ? 0 : 1), command.end()),
                         "", std::nullopt, ""};
  auto result = base::runProcess(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitCode, 1);
  EXPECT_EQ(result->err, "error: claude: walk root \"" + (m_home / ".claude/projects") + "\": open " + locked +
                             ": permission denied\n");
}

TEST_F(CollectReport, OneAssistantsFailureHidesNoOther) {
  // Another program's database where OpenCode's belongs.
  const std::string foreign = m_home / ".local/share/opencode/opencode.db";
  std::filesystem::create_directories(m_home / ".local/share/opencode");
  {
    auto db = sqlite::Database::open(foreign, sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("CREATE TABLE notes (body TEXT)"));
  }
  writeText(m_home / ".codex/sessions/r.jsonl", codexMeta("s") + codexTotal(isoAgo(10), 7));
  auto run = runTallyglow({"collect"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "codex: scanned=1 skipped=0 events=1\nclaude: scanned=2 skipped=0 events=3\n");
  EXPECT_THAT(run.err, HasSubstr("error: opencode: "));
  EXPECT_THAT(run.err, HasSubstr(foreign));
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_THAT(runTallyglow({"report", "today"}).out, HasSubstr("CODEX"));
  // doctor names the failure until a collect of OpenCode succeeds.
  auto doctor = runTallyglow({"doctor"});
  EXPECT_THAT(doctor.out, HasSubstr("fail  opencode collect: last collect failed: "));
  std::filesystem::remove(foreign);
  EXPECT_EQ(runTallyglow({"collect", "--provider", "opencode"}).exitCode, 0);
  EXPECT_THAT(runTallyglow({"doctor"}).out, Not(HasSubstr("opencode collect")));
}

TEST_F(CollectReport, NoThreadToStartStillCollectsEverything) {
  // Under a limit of one process for the user no thread can start: the
  // collect reads on its own thread and gives what it gives without a limit.
  for (int i = 0; i < 6; ++i) {
    writeText(m_home / fmt::format(".claude/projects/many/f{}.jsonl", i),
              ClaudeLine{.messageID = fmt::format("x{}", i), .timestamp = isoAgo(100), .usage = output(i + 1)}.text());
  }
  {
    OpenCodeDB db(m_home / ".local/share/opencode/opencode.db");
    db.message("m1", R"({"role":"assistant","modelID":"m"})");
    db.part("p1", "m1", (base::now().seconds - 100) * 1000, stepFinish(R"({"input":3,"output":4})"));
  }
  const std::string free = m_home / "free.db", limited = m_home / "db/limited.db";
  ASSERT_EQ(runTallyglow({"collect", "--db", free}).exitCode, 0);
  ::chmod(m_home.home().c_str(), 0755);
  ::mkdir((m_home / "db").c_str(), 0777);
  ::chmod((m_home / "db").c_str(), 0777);
  std::vector<std::string> args = {"--nproc=1", TALLYGLOW_BINARY, "collect", "--jobs", "4", "--db", limited};
  std::string program = "prlimit";
  if (::geteuid() == 0) {  // root is not bound by the limit
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "prlimit"});
    program = "setpriv";
  }
  // LeakSanitizer needs a thread of its own at exit, which the limit forbids.
  m_home.env().set("ASAN_OPTIONS", "detect_leaks=0");
  auto run = base::runProcess(base::ProcessRequest{program, args, "", std::nullopt, ""});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 0) << run->err;
  EXPECT_EQ(run->out, "codex: scanned=0 skipped=0 events=0\nclaude: scanned=8 skipped=0 events=9\n"
                      "opencode: scanned=1 skipped=0 events=1\n");
  const std::string sums = "SELECT provider, COUNT(*), SUM(total_tokens) FROM usage_events GROUP BY provider";
  EXPECT_EQ(queryRows(limited, sums), queryRows(free, sums));
}

TEST_F(CollectReport, ReadersNeverWaitForAWriterAndASecondWriterWaitsItsTurn) {
  const std::string db = m_home / ".tallyglow/tallyglow.db";
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  writeText(m_home / ".claude/projects/-home-u-app/s2.jsonl",
            ClaudeLine{.messageID = "later", .timestamp = isoAgo(10), .usage = output(1)}.text());
  // Another process holds the store for writing (exclusively, as a long
  // collect does once its changes outgrow the page cache).
  const std::string take = "BEGIN EXCLUSIVE; INSERT INTO meta (key, value) VALUES ('held', 'yes')";
  std::optional<DatabaseHolder> holder(std::in_place, db, take, 1500, "ROLLBACK");
  m_home.env().set("TALLYGLOW_LOCK_WAIT_MS", "0");  // readers must not need to wait at all
  auto report = runTallyglow({"report", "today"});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  auto doctor = runTallyglow({"doctor"});
  EXPECT_THAT(doctor.out, HasSubstr("ok    database: "));
  EXPECT_THAT(doctor.out + doctor.err, Not(HasSubstr("locked")));
  // A second writer waits for the first and then does its work.
  m_home.env().set("TALLYGLOW_LOCK_WAIT_MS", "30000");
  auto collect = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(collect.exitCode, 0) << collect.err;
  EXPECT_EQ(collect.out, "claude: scanned=1 skipped=2 events=1\n");
  holder.reset();

  // One that cannot wait long enough says who holds the store.
  holder.emplace(db, take, 3000, "ROLLBACK");
  m_home.env().set("TALLYGLOW_LOCK_WAIT_MS", "200");
  writeText(m_home / ".claude/projects/-home-u-app/s3.jsonl",
            ClaudeLine{.messageID = "even-later", .timestamp = isoAgo(9), .usage = output(1)}.text());
  auto refused = runTallyglow({"collect", "--provider", "claude"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr(fmt::format("database is locked (held by process {} (", holder->pid())));
}

}  // namespace
