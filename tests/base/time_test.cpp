#include "base/time.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

TEST(ParseRFC3339, AcceptsZonesAndFractions) {
  auto zulu = base::parseRFC3339("2025-01-02T03:04:05Z");
  ASSERT_TRUE(zulu);
  EXPECT_EQ(base::formatUTC(*zulu), "2025-01-02T03:04:05Z");

  auto offset = base::parseRFC3339("2025-01-02T03:04:05.123456+08:00");
  ASSERT_TRUE(offset);
  EXPECT_EQ(base::formatUTC(*offset), "2025-01-01T19:04:05.123456Z");

  // Digits after the ninth are ignored.
  auto longFraction = base::parseRFC3339("2025-01-02T03:04:05.1234567899-05:30");
  ASSERT_TRUE(longFraction);
  EXPECT_EQ(base::formatUTC(*longFraction), "2025-01-02T08:34:05.123456789Z");
}

TEST(ParseRFC3339, RejectsMalformedText) {
  for (const char* text : {"", "2025-01-02 03:04:05", "2025-01-02", "2025-01-02T03:04:05",
                           "2025-02-30T00:00:00Z", "2025-01-02T24:00:00Z", "2025-01-02T03:04:05.Z",
                           "2025-01-02T03:04:05+0800", "2025-01-02T03:04:05Zjunk"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::parseRFC3339(text));
  }
}

TEST(FormatUTC, TrimsTrailingZerosOfTheFraction) {
  base::Instant instant{1740832496, 789000000, 0};
  EXPECT_EQ(base::formatUTC(instant), "2025-03-01T12:34:56.789Z");
  instant.nanos = 0;
  EXPECT_EQ(base::formatUTC(instant), "2025-03-01T12:34:56Z");
  EXPECT_EQ(base::formatUTC(base::Instant{-1, 500000000, 0}), "1969-12-31T23:59:59.5Z");
}

TEST(LocalDayKey, UsesTheMachineZone) {
  testing_support::ScopedEnv env;
  env.set("TZ", "Asia/Shanghai");
  auto time = base::parseRFC3339("2025-01-02T23:30:00-05:00");
  ASSERT_TRUE(time);
  EXPECT_EQ(base::localDayKey(*time), "2025-01-03");
  env.set("TZ", "America/New_York");
  EXPECT_EQ(base::localDayKey(*time), "2025-01-02");
}

TEST(LocalRFC3339, WritesOffsetOrZ) {
  testing_support::ScopedEnv env;
  env.set("TZ", "Europe/Berlin");
  EXPECT_EQ(base::localRFC3339(1777923612), "2026-05-04T21:40:12+02:00");
  env.set("TZ", "UTC");
  EXPECT_EQ(base::localRFC3339(1777923612), "2026-05-04T19:40:12Z");
  env.set("TZ", "America/St_Johns");
  EXPECT_EQ(base::localRFC3339(1777923612), "2026-05-04T17:10:12-02:30");
}

TEST(CalendarDays, StepByDateNotByHours) {
  const base::Date march1{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(1)};
  EXPECT_EQ(base::dayKey(base::addDays(march1, -1)), "2024-02-29");
  const base::Date newYear{std::chrono::year(2026), std::chrono::month(1), std::chrono::day(1)};
  EXPECT_EQ(base::dayKey(base::addDays(newYear, -1)), "2025-12-31");

  // Across the spring change in Berlin: each date once.
  testing_support::ScopedEnv env;
  env.set("TZ", "Europe/Berlin");
  const int64_t march31Noon = 1774958400;  // 2026-03-31T12:00:00Z
  EXPECT_EQ(base::windowStartDayKey(march31Noon, 7), "2026-03-25");
  EXPECT_EQ(base::windowStartDayKey(march31Noon, 1), "2026-03-31");
  EXPECT_EQ(base::windowStartDayKey(march31Noon, int64_t{1} << 40), "0000-01-01");
}

}  // namespace
