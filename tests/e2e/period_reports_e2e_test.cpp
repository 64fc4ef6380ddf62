// report weekly, report monthly and --since/--until through the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

class PeriodReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = store::Store::open(db());
    ASSERT_TRUE(store);
    // Across a Sunday and Monday, a month's end and a year's end.
    std::vector<model::UsageEvent> events;
    int n = 0;
    for (auto [day, total] : std::initializer_list<std::pair<const char*, int64_t>>{
             {"2026-11-30", 1}, {"2026-12-13", 2}, {"2026-12-14", 4}, {"2026-12-31", 8}, {"2027-01-03", 16},
             {"2027-01-04", 32}, {"2027-02-01", 64}}) {
      events.push_back(makeEvent("e" + std::to_string(n++), "claude", "/a.jsonl", day, total));
    }
    auto codex = makeEvent("c", "codex", "/b.jsonl", "2027-01-04", 100);
    ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/a.jsonl", 1, base::Instant{}, events));
    ASSERT_TRUE(testing_support::replaceFileEvents(*store, "codex", "/b.jsonl", 1, base::Instant{}, {codex}));
  }
  std::string db() { return m_home / "t.db"; }
  base::ProcessResult report(std::vector<std::string> args) {
    args.insert(args.begin(), "report");
    args.insert(args.end(), {"--db", db()});
    return runTallyglow(args);
  }
  TempHome m_home{"UTC"};
};

TEST_F(PeriodReports, WeeksSplitAtMondayAndAcrossTheYear) {
  auto weekly = report({"weekly", "--since", "2026-12-01", "--until", "2027-01-31"});
  EXPECT_EQ(weekly.exitCode, 0) << weekly.err;
  EXPECT_EQ(weekly.out,
            "WEEK         PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL\n"
            "2026-W50     CLAUDE              2            0            0            0            2\n"
            "2026-W51     CLAUDE              4            0            0            0            4\n"
            "2026-W53     CLAUDE             24            0            0            0           24\n"
            "2027-W01     CLAUDE             32            0            0            0           32\n"
            "2027-W01     CODEX             100            0            0            0          100\n");
  auto json = report({"weekly", "--json", "--since", "2027-01-04", "--until", "2027-01-04"});
  EXPECT_THAT(json.out, HasSubstr("\"days\": 1,\n"));
  EXPECT_THAT(json.out, HasSubstr("\"week\": \"2027-W01\",\n      \"provider\": \"codex\",\n"));
}

TEST_F(PeriodReports, MonthsAddUpToTheDays) {
  auto monthly = report({"monthly", "--since", "2026-11-01", "--until", "2027-02-28"});
  EXPECT_EQ(monthly.exitCode, 0) << monthly.err;
  EXPECT_EQ(monthly.out,
            "MONTH        PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL\n"
            "2026-11      CLAUDE              1            0            0            0            1\n"
            "2026-12      CLAUDE             14            0            0            0           14\n"
            "2027-01      CLAUDE             48            0            0            0           48\n"
            "2027-01      CODEX             100            0            0            0          100\n"
            "2027-02      CLAUDE             64            0            0            0           64\n");
  // The daily rows of the same window sum to the same.
  auto daily = report({"daily", "--since", "2026-11-01", "--until", "2027-02-28", "--json"});
  EXPECT_THAT(daily.out, HasSubstr("\"days\": 120,\n"));
  int64_t sum = 0;
  for (size_t at = 0; (at = daily.out.find("\"total_tokens\": ", at)) != std::string::npos;) {
    at += 16;
    sum += std::stoll(daily.out.substr(at));
  }
  EXPECT_EQ(sum, 1 + 14 + 48 + 100 + 64);
  // Over several months a project is still one row with every day's tokens;
  // these events were stored without a project.
  EXPECT_EQ(report({"projects", "--since", "2026-11-01", "--until", "2027-02-28", "--by-model"}).exitCode, 1);
  EXPECT_EQ(report({"projects", "--since", "2026-11-01", "--until", "2027-02-28"}).out,
            "PROJECT         CLAUDE        CODEX     OPENCODE        TOTAL\n"
            "(unknown)          127          100            0          227\n");
}

TEST_F(PeriodReports, SinceAndUntilAreInclusiveAndChecked) {
  auto edge = report({"daily", "--since", "2026-12-13", "--until", "2026-12-14"});
  EXPECT_THAT(edge.out, HasSubstr("2026-12-13   CLAUDE"));
  EXPECT_THAT(edge.out, HasSubstr("2026-12-14   CLAUDE"));
  EXPECT_EQ(edge.out.find("2026-11-30"), std::string::npos);
  EXPECT_EQ(edge.out.find("2026-12-31"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"daily", "--days", "3", "--since", "2026-12-01"}, "error: --days and --since cannot be combined\n"},
      {{"weekly", "--since", "2026-12-02", "--until", "2026-12-01"}, "error: --since must not be after --until\n"},
      {{"monthly", "--since", "2026-02-30"}, "error: --since must be a date like 2025-01-31, not \"2026-02-30\"\n"},
      {{"daily", "--until", ""}, "error: --until must be a date like 2025-01-31, not \"\"\n"},
  };
  for (const Case& c : cases) {
    auto run = report(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // Without them every report stays as it was.
  EXPECT_THAT(report({"daily", "--days", "3"}).out, HasSubstr("DAY          PROVIDER"));
}

}  // namespace
