#include "tallyglow/cli/report_output.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using model::DailyUsageRow;

TEST(ReportTable, PadsColumnsAndSortsByDayThenProvider) {
  std::ostringstream out;
  cli::printDailyRows(out, {
                               {"2026-05-04", "opencode", 300, 0, 0, 150, 450, {}, {}},
                               {"2026-05-04", "claude", 1200, 34000, 5000, 800, 41000, {}, {}},
                               {"2026-05-03", "codex", 1, 2, 3, 4, 123456789012345, {}, {}},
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
  EXPECT_EQ(cli::dailyRowsJSON({{"2026-05-04", "codex", 1, 2, 3, 4, 10, {}, {}},
                                {"2026-05-04", "claude", 1200, 34000, 5000, 800, 41000, {}, {}}},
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

TEST(CollectSummary, OneLinePerResult) {
  std::ostringstream out;
  cli::printCollectResults(out, {{"codex", 1, 2, 3}, {"claude", 0, 0, 0}});
  EXPECT_EQ(out.str(), "codex: scanned=1 skipped=2 events=3\nclaude: scanned=0 skipped=0 events=0\n");
}

}  // namespace
