#pragma once
// Instants, RFC 3339 text and local calendar dates.
//
// Local conversions use the process's time zone (TZ honoured). Calendar
// arithmetic is done on dates, never by adding 24-hour periods, so windows
// across daylight-saving changes keep one entry per date.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Instant {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0 to 999,999,999
  int32_t offset = 0;   // offset of the zone it was written in, seconds east of UTC

  friend bool operator==(const Instant& a, const Instant& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend auto operator<=>(const Instant& a, const Instant& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

using Date = std::chrono::year_month_day;

// RFC 3339 date-time with seconds, an optional fraction (digits after the
// ninth ignored) and "Z" or a numeric offset. Empty or malformed: nullopt.
std::optional<Instant> parseRFC3339(std::string_view text);

// UTC with the fraction's trailing zeros removed: 2025-03-01T12:34:56.789Z.
std::string formatUTC(const Instant& instant);

// Whole milliseconds since the epoch, sub-millisecond digits dropped.
int64_t unixMillis(const Instant& instant);
Instant fromUnixMillis(int64_t millis);

Instant now();

// Whether the instant lies between 0001-01-02 and 9999-12-30 (UTC), so that
// its date in any zone is within years 1 to 9999. Times outside are invalid.
bool withinCalendar(const Instant& instant);

Date localDate(int64_t unixSeconds);
std::string dayKey(const Date& date);
std::optional<Date> parseDayKey(std::string_view text);
Date addDays(const Date& date, int64_t days);

// The first day of a window of `days` local dates ending on the date of
// unixSeconds. Windows reaching before year 1 start at "0000-01-01".
std::string windowStartDayKey(int64_t unixSeconds, int64_t days);

// Local time, whole seconds, with the offset or "Z": 2026-05-04T21:40:12+02:00.
std::string localRFC3339(int64_t unixSeconds);

// The local calendar day of the instant, as a day key.
std::string localDayKey(const Instant& instant);

// The same for many instants, most of them on the day of the one before (a
// transcript's replies): the zone is looked up once a day, not once an
// instant, a look-up that takes a lock every thread that reads shares. A
// day is held with the zone as it was then: keep one for a single read.
class LocalDayKeys {
 public:
  std::string_view of(const Instant& instant);

 private:
  // The day held, [m_from, m_until) in seconds since the epoch; none at
  // first. Not steady: its offset changes, and its instants are looked up
  // one by one.
  int64_t m_from = 0;
  int64_t m_until = 0;
  bool m_steady = false;
  std::string m_key;
};

}  // namespace base
