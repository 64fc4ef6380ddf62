#include "tallyglow/export/usage_export.h"

#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using exporter::DailySummary;

base::Instant noonUTC(const char* day) { return *base::parseRFC3339(std::string(day) + "T12:00:00Z"); }

std::string days(const std::vector<DailySummary>& summaries) {
  std::string text;
  for (const auto& s : summaries) {
    text += s.Day + "=" + std::to_string(s.TotalTokens);
    for (const auto& [provider, tokens] : s.Providers) text += fmt::format(" {}:{}", provider, tokens);
    text += ";";
  }
  return text;
}

TEST(BuildDailySummaries, FillsTheWindowEndingToday) {
  testing_support::ScopedEnv env;
  env.set("TZ", "UTC");
  const std::vector<model::DailyUsageRow> rows = {
      {"2025-03-09", "codex", 0, 0, 0, 0, 100, {}, {}, {}},   {"2025-03-09", "claude", 0, 0, 0, 0, 50, {}, {}, {}},
      {"2025-03-09", "claude", 0, 0, 0, 0, 1, {}, {}, {}},    {"2025-03-11", "claude", 0, 0, 0, 0, 999, {}, {}, {}},
      {"2025-03-01", "claude", 0, 0, 0, 0, 999, {}, {}, {}},
  };
  EXPECT_EQ(days(exporter::buildDailySummaries(rows, 3, noonUTC("2025-03-10"))),
            "2025-03-08=0;2025-03-09=151 claude:51 codex:100;2025-03-10=0;");
  EXPECT_EQ(days(exporter::buildDailySummaries(rows, 1, noonUTC("2025-03-10"))), "2025-03-10=0;");
  EXPECT_EQ(days(exporter::buildDailySummaries(rows, 0, noonUTC("2025-03-10"))), "");
  EXPECT_EQ(days(exporter::buildDailySummaries({}, 3, noonUTC("2026-01-01"))), "2025-12-30=0;2025-12-31=0;2026-01-01=0;");
}

TEST(BuildDailySummaries, OneEntryPerDateAcrossDaylightSaving) {
  testing_support::ScopedEnv env;
  env.set("TZ", "Europe/Berlin");
  // 2026-03-29 has 23 hours in Berlin, 2026-10-25 has 25.
  const auto spring = exporter::buildDailySummaries({}, 3, *base::parseRFC3339("2026-03-30T00:30:00+02:00"));
  EXPECT_EQ(days(spring), "2026-03-28=0;2026-03-29=0;2026-03-30=0;");
  const auto autumn = exporter::buildDailySummaries({}, 3, *base::parseRFC3339("2026-10-26T23:30:00+01:00"));
  EXPECT_EQ(days(autumn), "2026-10-24=0;2026-10-25=0;2026-10-26=0;");
}

TEST(UsageJSON, ExactLayout) {
  exporter::UsageExport document{"2025-03-10T12:00:00+08:00", "Asia/Shanghai", 2,
                                 {{"2025-03-09", 150, {{"codex", 100}, {"claude", 50}}}, {"2025-03-10", 0, {}}}};
  EXPECT_EQ(exporter::usageJSON(document),
            "{\n"
            "  \"generated_at\": \"2025-03-10T12:00:00+08:00\",\n"
            "  \"timezone\": \"Asia/Shanghai\",\n"
            "  \"days\": 2,\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"day\": \"2025-03-09\",\n"
            "      \"total_tokens\": 150,\n"
            "      \"providers\": {\n"
            "        \"claude\": 50,\n"
            "        \"codex\": 100\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"day\": \"2025-03-10\",\n"
            "      \"total_tokens\": 0,\n"
            "      \"providers\": {}\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(exporter::usageJSON({"t", "<a&b>\"\\\x01", 0, {}}),
            "{\n  \"generated_at\": \"t\",\n  \"timezone\": \"\\u003ca\\u0026b\\u003e\\\"\\\\\\u0001\",\n"
            "  \"days\": 0,\n  \"rows\": []\n}\n");
}

TEST(TimezoneName, FollowsTZ) {
  testing_support::ScopedEnv env;
  struct Case {
    std::optional<std::string> tz;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Local"},          {"Europe/Berlin", "Europe/Berlin"}, {":Asia/Tokyo", "Asia/Tokyo"},
      {"", "UTC"},                      {"Nowhere/Zone", "UTC"},            {"UTC", "UTC"},
      {"/usr/share/zoneinfo/Europe/Paris", "/usr/share/zoneinfo/Europe/Paris"},
      {"../../etc/passwd", "UTC"},
      // POSIX rules that move the clock are named as given, so the name
      // agrees with the offset of generated_at and the day keys.
      {"UTC+14", "UTC+14"},             {"<+0545>-5:45", "<+0545>-5:45"},  {"XYZ", "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)"));
    env.set("TZ", c.tz);
    tzset();
    EXPECT_EQ(exporter::timezoneName(), c.expected);
  }
}

}  // namespace
