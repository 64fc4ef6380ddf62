#include "tallyglow/cli/report_output.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using model::DailyUsageRow;

TEST(ReportTable, PadsColumnsAndSortsByDayThenProvider) {
  std::ostringstream out;
  cli::printDailyRows(out, {
                               {"2026-05-04", "opencode", 300, 0, 0, 150, 450, {}, {}, {}},
                               {"2026-05-04", "claude", 1200, 34000, 5000, 800, 41000, {}, {}, {}},
                               {"2026-05-03", "codex", 1, 2, 3, 4, 123456789012345, {}, {}, {}},
                           });
  EXPECT_EQ(out.str(),
            "DAY          PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL\n"
            "2026-05-03   CODEX               1            2            3            4 123456789012345\n"
            "2026-05-04   CLAUDE           1200        34000         5000          800        41000\n"
            "2026-05-04   OPENCODE          300            0            0          150          450\n");
}

TEST(ReportTable, EmptyIsOneLine) {
  std::ostringstream out;
  cli::printDailyRows(out, {});
  EXPECT_EQ(out.str(), "no usage rows found\n");
}

TEST(ReportJSON, MatchesTheContractLayout) {
  EXPECT_EQ(cli::dailyRowsJSON({{"2026-05-04", "codex", 1, 2, 3, 4, 10, {}, {}, {}},
                                {"2026-05-04", "claude", 1200, 34000, 5000, 800, 41000, {}, {}, {}}},
                               1, "2026-05-04T21:40:12+02:00"),
            "{\n"
            "  \"generated_at\": \"2026-05-04T21:40:12+02:00\",\n"
            "  \"days\": 1,\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"day\": \"2026-05-04\",\n"
            "      \"provider\": \"claude\",\n"
            "      \"input_tokens\": 1200,\n"
            "      \"cache_read_tokens\": 34000,\n"
            "      \"cache_write_tokens\": 5000,\n"
            "      \"output_tokens\": 800,\n"
            "      \"total_tokens\": 41000\n"
            "    },\n"
            "    {\n"
            "      \"day\": \"2026-05-04\",\n"
            "      \"provider\": \"codex\",\n"
            "      \"input_tokens\": 1,\n"
            "      \"cache_read_tokens\": 2,\n"
            "      \"cache_write_tokens\": 3,\n"
            "      \"output_tokens\": 4,\n"
            "      \"total_tokens\": 10\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(cli::dailyRowsJSON({}, 30, "2026-05-04T19:40:12Z"),
            "{\n  \"generated_at\": \"2026-05-04T19:40:12Z\",\n  \"days\": 30,\n  \"rows\": []\n}\n");
}

// A cost column only when asked for: dollars with two decimals, "?" and
// null for a row with a model that has no price.
TEST(ReportCost, AddsAColumnAndAKeyLast) {
  const std::vector<DailyUsageRow> rows = {{"2026-05-04", "claude", 1, 2, 3, 4, 10, {}, {}, 12.3456},
                                           {"2026-05-04", "codex", 1, 2, 3, 4, 10, {}, {}, std::nullopt}};
  const cli::ReportColumns columns{.machine = false, .model = false, .period = cli::Period::day, .cost = true};
  std::ostringstream out;
  cli::printDailyRows(out, rows, columns);
  EXPECT_EQ(out.str(),
            "DAY          PROVIDER        INPUT     CACHE_RD     CACHE_WR       OUTPUT        TOTAL       COST\n"
            "2026-05-04   CLAUDE              1            2            3            4           10      12.35\n"
            "2026-05-04   CODEX               1            2            3            4           10          ?\n");
  const std::string json = cli::dailyRowsJSON(rows, 1, "2026-05-04T19:40:12Z", columns);
  EXPECT_NE(json.find("\"total_tokens\": 10,\n      \"cost_usd\": 12.345600\n    },"), std::string::npos) << json;
  EXPECT_NE(json.find("\"total_tokens\": 10,\n      \"cost_usd\": null\n    }\n"), std::string::npos) << json;
}

TEST(CollectSummary, OneLinePerResult) {
  std::ostringstream out;
  cli::printCollectResults(out, {{"codex", 1, 2, 3}, {"claude", 0, 0, 0}});
  EXPECT_EQ(out.str(), "codex: scanned=1 skipped=2 events=3\nclaude: scanned=0 skipped=0 events=0\n");
}

}  // namespace
