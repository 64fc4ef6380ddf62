#include "tallyglow/cli/report_output.h"

#include <algorithm>

#include <fmt/format.h>

#include "tallyglow/export/json_text.h"

namespace cli {

void printCollectResults(std::ostream& out, const std::vector<collect::CollectResult>& results) {
  for (const collect::CollectResult& result : results) {
    out << fmt::format("{}: scanned={} skipped={} events={}\n", result.provider, result.FilesScanned,
                       result.FilesSkipped, result.EventsWritten);
  }
}

void sortDailyRows(std::vector<model::DailyUsageRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.Day != b.Day) return a.Day < b.Day;
    return a.provider < b.provider;
  });
}

void printDailyRows(std::ostream& out, std::vector<model::DailyUsageRow> rows) {
  if (rows.empty()) {
    out << "no usage rows found\n";
    return;
  }
  sortDailyRows(rows);
  out << fmt::format("{:<12} {:<8} {:>12} {:>12} {:>12} {:>12} {:>12}\n", "DAY", "PROVIDER", "INPUT",
                     "CACHE_RD", "CACHE_WR", "OUTPUT", "TOTAL");
  for (const model::DailyUsageRow& row : rows) {
    std::string provider = row.provider;
    std::transform(provider.begin(), provider.end(), provider.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    out << fmt::format("{:<12} {:<8} {:>12} {:>12} {:>12} {:>12} {:>12}\n", row.Day, provider,
                       row.InputTokens, row.CacheReadTokens, row.CacheWriteTokens, row.OutputTokens,
                       row.TotalTokens);
  }
}

std::string dailyRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days,
                          const std::string& generatedAt) {
  sortDailyRows(rows);
  using exporter::jsonString;
  std::string text = "{\n";
  text += "  \"generated_at\": " + jsonString(generatedAt) + ",\n";
  text += fmt::format("  \"days\": {},\n", days);
  if (rows.empty()) {
    text += "  \"rows\": []\n}\n";
    return text;
  }
  text += "  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const model::DailyUsageRow& row = rows[i];
    text += "    {\n";
    text += "      \"day\": " + jsonString(row.Day) + ",\n";
    text += "      \"provider\": " + jsonString(row.provider) + ",\n";
    text += fmt::format("      \"input_tokens\": {},\n", row.InputTokens);
    text += fmt::format("      \"cache_read_tokens\": {},\n", row.CacheReadTokens);
    text += fmt::format("      \"cache_write_tokens\": {},\n", row.CacheWriteTokens);
    text += fmt::format("      \"output_tokens\": {},\n", row.OutputTokens);
    text += fmt::format("      \"total_tokens\": {}\n", row.TotalTokens);
    text += i + 1 < rows.size() ? "    },\n" : "    }\n";
  }
  text += "  ]\n}\n";
  return text;
}

}  // namespace cli
