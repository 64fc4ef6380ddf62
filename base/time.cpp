#include "base/time.h"

#include <ctime>

#include <fmt/format.h>

namespace base {
namespace {

using namespace std::chrono;

bool digits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int64_t daysSinceEpoch(const Date& date) { return sys_days(date).time_since_epoch().count(); }

std::tm localTm(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::optional<Instant> parseRFC3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                  std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  size_t pos = 19;
  int32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 0) {
        nanos += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    offset = 0;
  } else {
    int zh = 0, zm = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zh) ||
        zone[3] != ':' || !digits(zone, 4, 2, zm) || zh > 23 || zm > 59) {
      return std::nullopt;
    }
    offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  }

  Instant instant;
  instant.seconds = daysSinceEpoch(date) * 86400 + hour * 3600 + minute * 60 + second - offset;
  instant.nanos = nanos;
  instant.offset = offset;
  return instant;
}

std::string formatUTC(const Instant& instant) {
  const int64_t days = instant.seconds >= 0 ? instant.seconds / 86400
                                            : -((-instant.seconds + 86399) / 86400);
  const int64_t secondOfDay = instant.seconds - days * 86400;
  const Date date{sys_days(std::chrono::days(days))};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                 unsigned(date.month()), unsigned(date.day()), secondOfDay / 3600,
                                 secondOfDay / 60 % 60, secondOfDay % 60);
  if (instant.nanos != 0) {
    std::string fraction = fmt::format("{:09}", instant.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

int64_t unixMillis(const Instant& instant) {
  return instant.seconds * 1000 + instant.nanos / 1000000;
}

Instant fromUnixMillis(int64_t millis) {
  Instant instant;
  // Floor division that holds for every 64-bit value.
  int64_t remainder = millis % 1000;
  instant.seconds = millis / 1000;
  if (remainder < 0) {
    instant.seconds -= 1;
    remainder += 1000;
  }
  instant.nanos = static_cast<int32_t>(remainder * 1000000);
  return instant;
}

bool withinCalendar(const Instant& instant) {
  constexpr int64_t kFirst = -62135510400;  // 0001-01-02T00:00:00Z
  constexpr int64_t kLast = 253402128000;   // 9999-12-30T00:00:00Z
  return instant.seconds >= kFirst && instant.seconds < kLast;
}

Instant now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec), 0};
}

namespace {

Date dateOf(const std::tm& tm) {
  return Date{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
              std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

}  // namespace

Date localDate(int64_t unixSeconds) { return dateOf(localTm(unixSeconds)); }

std::string dayKey(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()),
                     unsigned(date.day()));
}

std::optional<Date> parseDayKey(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (text.size() != 10 || !digits(text, 0, 4, year) || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                  std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

Date addDays(const Date& date, int64_t days) {
  return Date{sys_days(date) + std::chrono::days(days)};
}

std::string windowStartDayKey(int64_t unixSeconds, int64_t days) {
  const Date today = localDate(unixSeconds);
  const int64_t back = days - 1;
  if (back > sys_days(today).time_since_epoch().count() + 719162) return "0000-01-01";
  return dayKey(addDays(today, -back));
}

std::string localRFC3339(int64_t unixSeconds) {
  const std::tm tm = localTm(unixSeconds);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return text + "Z";
  const long magnitude = offset < 0 ? -offset : offset;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60);
  return text;
}

std::string localDayKey(const Instant& instant) { return dayKey(localDate(instant.seconds)); }

std::string_view LocalDayKeys::of(const Instant& instant) {
  const int64_t at = instant.seconds;
  const bool held = at >= m_from && at < m_until;
  if (held && m_steady) return m_key;
  const std::tm tm = localTm(at);
  m_key = dayKey(dateOf(tm));
  if (held) return m_key;  // a day whose offset changes: each instant looked up alone
  // The day's bounds at this instant's offset, its key trusted only where
  // the offset is the same at both: no change of it falls inside (zones
  // change theirs at most once a day), so every instant between is on
  // this date.
  const int64_t offset = tm.tm_gmtoff;
  const int64_t local = at + offset;
  const int64_t from = (local / 86400 - (local % 86400 < 0 ? 1 : 0)) * 86400 - offset;
  const int64_t until = from + 86400;
  m_from = from;
  m_until = until;
  m_steady = localTm(from).tm_gmtoff == offset && localTm(until - 1).tm_gmtoff == offset;
  return m_key;
}

}  // namespace base
