#include "tallyglow/cli/report_periods.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportPeriods, IsoWeeksAndMonths) {
  struct Case {
    const char* day;
    const char* week;
    const char* weekStart;
    const char* month;
  } cases[] = {
      {"2026-12-13", "2026-W50", "2026-12-07", "2026-12"},  // a Sunday ends its week
      {"2026-12-14", "2026-W51", "2026-12-14", "2026-12"},  // a Monday starts the next
      {"2026-12-31", "2026-W53", "2026-12-28", "2026-12"},  // 2026 began on a Thursday: 53 weeks
      {"2027-01-01", "2026-W53", "2026-12-28", "2027-01"},  // the year's first days in the last year's week
      {"2027-01-03", "2026-W53", "2026-12-28", "2027-01"},
      {"2027-01-04", "2027-W01", "2027-01-04", "2027-01"},  // ISO week 1 of 2027 starts 2027-01-04
      {"2024-12-30", "2025-W01", "2024-12-30", "2024-12"},  // and a late December day in the next year's
      {"2024-02-29", "2024-W09", "2024-02-26", "2024-02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const base::Date date = *base::parseDayKey(c.day);
    EXPECT_EQ(cli::periodKey(date, cli::Period::week), c.week);
    EXPECT_EQ(base::dayKey(cli::periodStart(date, cli::Period::week)), c.weekStart);
    EXPECT_EQ(cli::periodKey(date, cli::Period::month), c.month);
    EXPECT_EQ(cli::periodKey(date, cli::Period::day), c.day);
  }
}

TEST(ReportPeriods, SumsPerPeriodProviderAndModel) {
  const auto row = [](const char* day, const char* provider, int64_t total) {
    return model::DailyUsageRow{.Day = day, .Provider = provider, .InputTokens = total, .CacheReadTokens = 0,
                                .CacheWriteTokens = 0, .OutputTokens = 0, .TotalTokens = total, .Model = "",
                                .Machine = "", .CostUSD = {}};
  };
  const auto weeks = cli::sumByPeriod({row("2027-01-03", "claude", 1), row("2027-01-04", "claude", 2),
                                       row("2027-01-10", "claude", 4), row("2027-01-10", "codex", 8),
                                       row("2026-12-28", "claude", INT64_MAX)},
                                      cli::Period::week);
  ASSERT_EQ(weeks.size(), 3u);
  EXPECT_EQ(weeks[0].Day, "2026-W53");
  EXPECT_EQ(weeks[0].TotalTokens, INT64_MAX);  // saturates
  EXPECT_EQ(weeks[1].Day, "2027-W01");
  EXPECT_EQ(weeks[1].Provider, "claude");
  EXPECT_EQ(weeks[1].TotalTokens, 6);
  EXPECT_EQ(weeks[2].Provider, "codex");
  EXPECT_EQ(weeks[2].InputTokens, 8);
}

}  // namespace
