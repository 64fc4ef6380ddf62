// Odd input through the real binary: nothing may stop, skew or escape the count.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/collect/codex_lines.h"
#include "tests/collect/opencode_db.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts back in seconds, with a minute more so that no reply lies in the future: isoAgo(1) is
// 86460 seconds ago.
std::string isoAgo(int64_t days) {
  return base::formatUTC(base::Instant{base::now().seconds - days * 86400 - 60, 0, 0});
}

// Feeds all three assistants counts at or near the 64-bit ceiling, then looks for the ceiling
// itself and for minus signs in the report and the export. A sum that wrapped would come out
// negative.
TEST(OddInput, HugeCountsNeverWrapANumber) {
  TempHome home;
  // Counts at the plausible limit, in thousands of replies over two days and
  // two assistants: the sums pass the 64-bit range and must stop there.
  const std::string big = R"("input_tokens":1000000000000000,"cache_creation_input_tokens":1000000000000000,)"
                          R"("cache_read_input_tokens":1000000000000000,"output_tokens":1000000000000000)";
  // The comma runs create_directories first and then yields the path, as a stream does not create
  // missing directories.
  std::ofstream claude((std::filesystem::create_directories(home / ".claude/projects/p"), home / ".claude/projects/p/a.jsonl"));
  // Each reply holds four counts of 10^15, together 4 * 10^15. i % 2 gives each day 2500 of them,
  // or 10^19, which is already past the limit of about 9.22 * 10^18 for a single day.
  for (int i = 0; i < 5000; ++i) {
    claude << ClaudeLine{.messageID = "m" + std::to_string(i), .timestamp = isoAgo(i % 2), .usage = big}.text();
  }
  // And lines far beyond it, which are invalid rather than wrapped.
  claude << ClaudeLine{.messageID = "max", .timestamp = isoAgo(0),
                       .usage = R"("input_tokens":9223372036854775807,"output_tokens":1)"}.text();
  // Writes out what the stream still buffers; the binary would otherwise read a file cut short.
  claude.close();
  writeText(home / ".codex/sessions/s.jsonl",
            codexTotal(isoAgo(0), 9223372036854775807, 9223372036854775807, 5) + codexTotal(isoAgo(0), 7, 0, 0));
  {
    OpenCodeDB db(home / ".local/share/opencode/opencode.db");
    db.message("m", R"({"role":"assistant"})");
    // The part's time is in milliseconds, hence the factor 1000.
    db.part("p", "m", (base::now().seconds - 60) * 1000,
            stepFinish(R"({"input":9223372036854775807,"output":1,"total":9223372036854775807})"));
  }
  auto collected = runTallyglow({"collect"});
  ASSERT_EQ(collected.exitCode, 0) << collected.err;
  auto report = runTallyglow({"report", "daily", "--days", "2", "--json"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  // 2^63 - 1, the largest signed 64-bit number: the sum stays there instead of wrapping.
  EXPECT_THAT(report.out, HasSubstr("\"total_tokens\": 9223372036854775807"));
  // In this JSON a colon, a space and a minus can only begin a negative number.
  EXPECT_THAT(report.out, Not(HasSubstr(": -")));
  auto generated = runTallyglow({"generate", "heatmap", "--days", "3", "--output-dir", home / "out"});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  const std::string usage = readText(home / "out/usage.json");
  EXPECT_THAT(usage, HasSubstr("\"total_tokens\": 9223372036854775807"));
  // Of the two Codex lines only the small one counts. The huge one neither adds to the day nor
  // keeps the line after it from being read.
  EXPECT_THAT(usage, HasSubstr("\"codex\": 7"));
  EXPECT_THAT(usage, Not(HasSubstr(": -")));
  // The busiest days are drawn in the darkest shade, not grey.
  EXPECT_THAT(readText(home / "out/heatmap.svg"), HasSubstr("9223372036854775807 tokens</title>"));
}

// Each case must end with exit code 1 and exactly its one line on the error stream, so a crash or
// a second message fails.
TEST(OddInput, CommandLineExtremesEndInOneErrorLine) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"generate", "heatmap", "--days", "9223372036854775807"}, "error: --days must be at most 36600\n"},
      {{"sync", "github", "--days", "9223372036854775807"}, "error: --days must be at most 36600\n"},
      {{"run", "daily", "--days", "9223372036854775807"}, "error: --days must be at most 36600\n"},
      {{"collect", "--db", ""}, "error: open sqlite: \"\" is not a database file path\n"},
      {{"collect", "--db", ":memory:"}, "error: open sqlite: :memory: is not a database file path\n"},
      {{"report", "today", "--db", ":memory:"}, "error: open sqlite: :memory: is not a database file path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto run = runTallyglow(c.args, home.home());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // A window of the whole calendar is still a report.
  auto all = runTallyglow({"report", "daily", "--days", "9223372036854775807"});
  // The number that generate refuses is accepted here: a report takes any window that large as all
  // there is.
  EXPECT_EQ(all.exitCode, 0) << all.err;
}

// Checks the zone's name and its offset together, as an export that gave one from TZ and the other
// from UTC would contradict itself.
TEST(OddInput, TheZoneNameAgreesWithTheOffsetInEffect) {
  TempHome home;
  // In a POSIX TZ value the sign counts westward, the reverse of the usual offset: "UTC+14" is
  // -14:00, and "<+0545>-5:45" is +05:45. The angle brackets allow a name with digits and a sign.
  for (const std::string tz : {"UTC+14", "<+0545>-5:45"}) {
    SCOPED_TRACE(tz);
    home.env().set("TZ", tz);
    auto run = runTallyglow({"generate", "heatmap", "--days", "1", "--output-dir", home / "out"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string usage = readText(home / "out/usage.json");
    EXPECT_THAT(usage, HasSubstr("\"timezone\": \"" + std::string(tz == "UTC+14" ? "UTC+14" : "\\u003c+0545\\u003e-5:45") + "\""));
    // The closing quote ties the offset to the end of a time, so the same digits elsewhere do not
    // match.
    EXPECT_THAT(usage, HasSubstr(tz == "UTC+14" ? "-14:00\"" : "+05:45\""));
  }
}

// Puts two broken links beside a good transcript and runs all providers, since trouble under one
// root must not cost the others their turn.
TEST(OddInput, LinksThatLeadNowhereNeverStopACollect) {
  TempHome home;
  const std::string dir = home / ".claude/projects/p";
  writeText(dir + "/good.jsonl", ClaudeLine{.timestamp = isoAgo(0)}.text());
  // The target was never created, so the link is listed in the directory but cannot be opened.
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling.jsonl").c_str()), 0);
  // A link to itself: the system gives up resolving it with an error, unlike the missing target
  // above.
  ASSERT_EQ(::symlink((dir + "/loop.jsonl").c_str(), (dir + "/loop.jsonl").c_str()), 0);
  writeText(home / ".codex/sessions/s.jsonl", codexTotal(isoAgo(0), 10));
  auto run = runTallyglow({"collect"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Neither link is counted as scanned or skipped. Codex and OpenCode get their usual lines, and
  // OpenCode, with no data at all, reports zeros instead of an error.
  EXPECT_EQ(run.out, "codex: scanned=1 skipped=0 events=1\nclaude: scanned=1 skipped=0 events=1\n"
                     "opencode: scanned=0 skipped=0 events=0\n");
}

}  // namespace
