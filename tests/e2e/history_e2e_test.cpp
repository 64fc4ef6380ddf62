// Kept history, the one-time legacy copy, forget and doctor through the real binary.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// The extra 60 seconds keep the time in the past: isoAgo(0) is one minute ago, and isoAgo(40) is
// 40 * 86400 + 60 = 3456060 seconds ago.
std::string isoAgo(int64_t days) {
  return base::formatUTC(base::Instant{base::now().seconds - days * 86400 - 60, 0, 0});
}

// Two transcripts with one event each: 70 tokens from 40 days ago and 5 from today. The differing
// totals tell which event a report holds. Forty days is older than the 10-day cutoff used below
// but inside a 60-day report.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    // These two settings keep the schedule check within the test home, so that doctor can be
    // expected to find nothing installed.
    m_home.env().set("TALLYGLOW_SCHEDULER", "systemd");
    m_home.env().set("XDG_CONFIG_HOME", m_home / "config");
    // Each event has its own file, so a test can delete or extend one and leave the other alone.
    writeText(project("old.jsonl"), ClaudeLine{.messageID = "old", .timestamp = isoAgo(40), .usage = output(70)}.text());
    writeText(project("new.jsonl"), ClaudeLine{.messageID = "new", .timestamp = isoAgo(0), .usage = output(5)}.text());
  }
  std::string project(const std::string& name) { return m_home / (".claude/projects/p/" + name); }
  TempHome m_home;
};

// A collect that no longer finds a file must keep the events it once read from it. The export made
// before the deletion is the measure for the one made after.
TEST_F(History, ADeletedTranscriptKeepsItsDayInTheExport) {
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  ASSERT_EQ(runTallyglow({"generate", "heatmap", "--output-dir", m_home / "a"}).exitCode, 0);
  // Claude Code's clean-up deletes the transcript after 30 days.
  std::filesystem::remove(project("old.jsonl"));
  // This second collect is the step under test, because it runs with the old file gone.
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  ASSERT_EQ(runTallyglow({"generate", "heatmap", "--output-dir", m_home / "b"}).exitCode, 0);
  // The text before "rows" is cut off because it can hold the time of the export, which differs
  // between the two runs.
  const auto rows = [](std::string text) { return text.substr(text.find("\"rows\"")); };
  EXPECT_EQ(rows(readText(m_home / "b/usage.json")), rows(readText(m_home / "a/usage.json")));
  // Equal exports could both lack the old day, so its 70 tokens are looked for as well.
  EXPECT_THAT(readText(m_home / "b/usage.json"), HasSubstr("\"claude\": 70"));
}

// With its transcript deleted, the old event exists only in the store, and forget is what removes
// it.
TEST_F(History, ForgetDropsKeptHistoryOnRequest) {
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  std::filesystem::remove(project("old.jsonl"));
  // A cutoff 10 days back falls between the two events, so exactly one of them is dropped.
  const std::string before = base::dayKey(base::addDays(base::localDate(base::now().seconds), -10));
  auto forgot = runTallyglow({"forget", "--provider", "claude", "--before", before});
  EXPECT_EQ(forgot.exitCode, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "claude: forgot 1 event\n");
  // The report spans 60 days because the default of 30 would leave out the old day even if it were
  // still stored.
  EXPECT_THAT(runTallyglow({"report", "daily", "--days", "60"}).out, Not(HasSubstr(" 70\n")));
  // With "all", each provider gets a line, even one with nothing to forget. Only today's claude
  // event was left.
  auto all = runTallyglow({"forget", "--provider", "all"});
  EXPECT_EQ(all.out, "codex: forgot 0 events\nclaude: forgot 1 event\nopencode: forgot 0 events\n");
  // A file still there is read again by the next collect.
  EXPECT_EQ(runTallyglow({"collect", "--provider", "claude"}).out, "claude: scanned=1 skipped=0 events=1\n");
  // Leaving out the provider is an error and is not read as "all".
  EXPECT_EQ(runTallyglow({"forget"}).err, "error: forget needs --provider (all|codex|claude|opencode)\n");
  // The date has the right form but is not in the calendar, so the form alone is not enough.
  EXPECT_EQ(runTallyglow({"forget", "--provider", "claude", "--before", "2025-02-30"}).err,
            "error: --before must be a date like 2025-01-31, not \"2025-02-30\"\n");
}

// Here the old transcript stays on disk, so a later collect could bring the forgotten day back if
// it read the file from the start.
TEST_F(History, ForgottenDaysStayForgotten) {
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  const auto total = [&] { return runTallyglow({"report", "daily", "--days", "60", "--json"}).out; };
  // An empty date (an unset variable in a script) is an error, not "everything".
  for (const char* bad : {"", " ", "yesterday"}) {
    auto refused = runTallyglow({"forget", "--provider", "claude", "--before", bad});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, fmt::format("error: --before must be a date like 2025-01-31, not \"{}\"\n", bad));
  }
  // The refused dates above removed nothing.
  EXPECT_THAT(total(), HasSubstr("\"total_tokens\": 70"));
  const std::string before = base::dayKey(base::addDays(base::localDate(base::now().seconds), -10));
  ASSERT_EQ(runTallyglow({"forget", "--provider", "claude", "--before", before}).out, "claude: forgot 1 event\n");
  // The forgotten file gains a line, which alone is read: its old day stays out.
  writeText(project("old.jsonl"), readText(project("old.jsonl")) +
                                      ClaudeLine{.messageID = "old2", .timestamp = isoAgo(0), .usage = output(9)}.text());
  // The grown file is scanned and new.jsonl, unchanged, is skipped. One event and not two shows
  // that reading went on from where it had stopped.
  EXPECT_EQ(runTallyglow({"collect", "--provider", "claude"}).out, "claude: scanned=1 skipped=1 events=1\n");
  const std::string json = total();
  EXPECT_THAT(json, Not(HasSubstr("\"total_tokens\": 70")));
  EXPECT_THAT(json, HasSubstr("\"total_tokens\": 14"));  // today's 5 and the new 9
}

// The exit code follows the checks: a missing database or a single warning gives 1, and only a run
// without either gives 0.
TEST_F(History, DoctorSaysWhatIsKeptAndWhatIsAtRisk) {
  auto missing = runTallyglow({"doctor"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.out, HasSubstr("fail  database: " + (m_home / ".tallyglow/tallyglow.db") + " does not exist"));

  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  // One of the two stored events now has no file behind it, which gives the "1 from files found, 1
  // kept" below.
  std::filesystem::remove(project("old.jsonl"));
  auto doctor = runTallyglow({"doctor"});
  EXPECT_EQ(doctor.exitCode, 1);
  EXPECT_EQ(doctor.err, "error: doctor found 1 problem\n");
  EXPECT_THAT(doctor.out, HasSubstr("ok    claude events: 1 file found, 2 events stored: 1 from files found, 1 kept from 1 file no longer found\n"));
  EXPECT_THAT(doctor.out, HasSubstr("warn  claude clean-up: add the line \"cleanupPeriodDays\": 3650 to " +
                                    (m_home / ".claude/settings.json")));
  EXPECT_THAT(doctor.out, HasSubstr("ok    database: " + (m_home / ".tallyglow/tallyglow.db")));
  EXPECT_THAT(doctor.out, HasSubstr("schema version 8, integrity ok, days "));
  EXPECT_THAT(doctor.out, HasSubstr("ok    schedule: not installed"));

  // Read as the number it is, however written or large.
  struct Case {
    // Put into the settings as raw JSON, so the last row is a string and not a number.
    const char* value;
    // True when no warning is expected. The limit is 365 days: 365.0 passes and 364.9 does not.
    // The huge values would not fit a signed 64-bit integer, and they must neither wrap round nor
    // change sign.
    bool keeps;
  } cases[] = {{"3650", true}, {"1e300", true}, {"18446744073709551615", true}, {"365.0", true},
               {"364.9", false}, {"-1e300", false}, {"\"9999\"", false}};
  for (const Case& c : cases) {
    writeText(m_home / ".claude/settings.json", fmt::format(R"({{"model":"x","cleanupPeriodDays":{}}})", c.value));
    EXPECT_EQ(runTallyglow({"doctor"}).out.find("warn  claude clean-up") == std::string::npos, c.keeps) << c.value;
  }
  // Written again because the loop ended on the quoted number, which still brings the warning.
  writeText(m_home / ".claude/settings.json", R"({"model":"x","cleanupPeriodDays":3650})");
  auto healthy = runTallyglow({"doctor", "--json"});
  // The old transcript is still gone, so kept history alone is not a problem; the clean-up setting
  // was the only one.
  EXPECT_EQ(healthy.exitCode, 0) << healthy.out;
  EXPECT_THAT(healthy.out, HasSubstr("{\n  \"ok\": true,\n  \"checks\": [\n    {\n      \"name\": \"claude data\",\n"));
  EXPECT_THAT(healthy.out, HasSubstr("\"status\": \"ok\",\n      \"detail\": \"transcripts are kept at least 365 days\""));
}

// Four processes start at once with only the older store in place. A report is enough to set off
// the copy, and none of them may fail or copy the events twice. Three rounds give a race more
// chances to show.
TEST(LegacyCopy, ConcurrentFirstOpensAllSucceedAndCopyOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A new home for each round makes its copy a first one again.
    TempHome home;
    makeFirstLayoutDB(home / ".ledgerix/ledgerix.db",
                      {makeEvent("e1", "claude", "/old/a.jsonl", base::dayKey(base::localDate(base::now().seconds)), 5),
                       makeEvent("e2", "codex", "/old/b.jsonl", base::dayKey(base::localDate(base::now().seconds)), 7)});
    // The list has its full size before any thread starts and never grows, so the references held
    // by the threads stay valid. Each thread writes only its own element, which needs no lock.
    std::vector<base::ProcessResult> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result] { result = runTallyglow({"report", "today", "--json"}); });
    }
    // The results may be read only after the joins, and a thread still joinable when destroyed
    // would end the test program.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
    // The store is read directly, so rows added by a second copy would show up as repeated lines.
    EXPECT_EQ(queryRows(home / ".tallyglow/tallyglow.db", "SELECT provider, total_tokens FROM usage_events ORDER BY provider"),
              "claude|5\ncodex|7\n");
  }
}

}  // namespace
