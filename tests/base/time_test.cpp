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

// Instants stepping through days and back, across midnights and changes of
// offset, and the seconds on either side of each local midnight: every key
// is the one a look-up of its own gives.
TEST(LocalDayKeys, GiveWhatALookUpOfEachInstantGives) {
  testing_support::ScopedEnv env;
  const char* zones[] = {"UTC",
                         "America/New_York",     // an hour back and forth at 02:00
                         "Europe/Berlin",        // at 02:00 and 03:00
                         "Australia/Lord_Howe",  // half an hour
                         "America/Santiago",     // at midnight
                         "Asia/Kolkata",         // +05:30, never
                         "Pacific/Chatham",      // +12:45 and +13:45
                         "America/St_Johns"};    // -03:30 and -02:30
  // Days around the changes of 2024 in both hemispheres, and the year's end.
  const char* starts[] = {"2024-03-08T00:00:00Z", "2024-03-29T00:00:00Z", "2024-04-04T00:00:00Z",
                          "2024-09-05T00:00:00Z", "2024-10-25T00:00:00Z", "2024-11-01T00:00:00Z",
                          "2024-12-29T00:00:00Z"};
  const auto truth = [](int64_t seconds) { return base::localDayKey(base::Instant{seconds, 0, 0}); };
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    env.set("TZ", zone);
    for (const char* start : starts) {
      SCOPED_TRACE(start);
      auto first = base::parseRFC3339(start);
      ASSERT_TRUE(first);
      base::LocalDayKeys keys;
      const auto check = [&](int64_t seconds) {
        const base::Instant at{seconds, 0, 0};
        EXPECT_EQ(keys.of(at), truth(seconds)) << base::formatUTC(at);
      };
      // Forward in steps of 7 minutes for five days, six hours back after
      // every hundredth step.
      int64_t at = first->seconds;
      for (int step = 1; at < first->seconds + 5 * 86400; ++step) {
        const int64_t next = step % 100 == 0 ? at - 6 * 3600 : at + 7 * 60;
        if (next > at && truth(next) != truth(at)) {
          int64_t low = at, high = next;  // the day changes in (low, high]
          while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            (truth(middle) == truth(at) ? low : high) = middle;
          }
          check(low);
          check(high);
        }
        at = next;
        check(at);
      }
    }
  }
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
