#include "tallyglow/cli/report_output.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "tallyglow/export/json_text.h"

namespace cli {

void printCollectResults(std::ostream& out, const std::vector<collect::CollectResult>& results) {
  for (const collect::CollectResult& result : results) {
    out << fmt::format("{}: scanned={} skipped={} events={}", result.Provider, result.FilesScanned,
                       result.FilesSkipped, result.EventsWritten);
    // Only when there are any, so that the usual line stays as it was.
    if (result.LinesSkipped > 0) out << fmt::format(" skipped_lines={}", result.LinesSkipped);
    out << "\n";
  }
}

void printCollectWarnings(std::ostream& err, const collect::CollectResult& result) {
  for (const std::string& warning : result.Warnings) err << "warning: " << result.Provider << ": " << warning << "\n";
}

void sortDailyRows(std::vector<model::DailyUsageRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Day, a.Machine, a.Provider, a.Model) < std::tie(b.Day, b.Machine, b.Provider, b.Model);
  });
}

namespace {

// A text column as wide as its widest cell.
size_t widthOf(const std::vector<model::DailyUsageRow>& rows, std::string model::DailyUsageRow::*field,
               std::string_view heading) {
  size_t width = heading.size();
  for (const auto& row : rows) width = std::max(width, (row.*field).size());
  return width;
}

}  // namespace

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

std::string costText(const std::optional<double>& cost) {
  return cost ? fmt::format("{:.2f}", *cost) : "?";
}

std::string costJSON(const std::optional<double>& cost) {
  return cost ? fmt::format("{:.6f}", *cost) : "null";
}

void printDailyRows(std::ostream& out, std::vector<model::DailyUsageRow> rows, ReportColumns columns) {
  if (rows.empty()) {
    out << "no usage rows found\n";
    return;
  }
  sortDailyRows(rows);
  const size_t machineWidth = widthOf(rows, &model::DailyUsageRow::Machine, "MACHINE");
  const size_t modelWidth = widthOf(rows, &model::DailyUsageRow::Model, "MODEL");
  const auto line = [&](std::string_view day, std::string_view machine, std::string_view provider,
                        std::string_view model, std::string_view cost, const auto&... counts) {
    std::string text = fmt::format("{:<12} ", day);
    if (columns.machine) text += fmt::format("{:<{}} ", machine, machineWidth);
    text += fmt::format("{:<8} ", provider);
    if (columns.model) text += fmt::format("{:<{}} ", model, modelWidth);
    text += fmt::format("{:>12} {:>12} {:>12} {:>12} {:>12}", counts...);
    if (columns.cost) text += fmt::format(" {:>10}", cost);
    out << text << "\n";
  };
  line(upperCase(periodName(columns.period)), "MACHINE", "PROVIDER", "MODEL", "COST", "INPUT", "CACHE_RD", "CACHE_WR", "OUTPUT", "TOTAL");
  for (const model::DailyUsageRow& row : rows) {
    line(row.Day, row.Machine, upperCase(row.Provider), row.Model, costText(row.CostUSD), row.InputTokens, row.CacheReadTokens, row.CacheWriteTokens,
         row.OutputTokens, row.TotalTokens);
  }
}

std::string dailyRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days, const std::string& generatedAt,
                          ReportColumns columns) {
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
    text += fmt::format("      \"{}\": ", periodName(columns.period)) + jsonString(row.Day) + ",\n";
    if (columns.machine) text += "      \"machine\": " + jsonString(row.Machine) + ",\n";
    text += "      \"provider\": " + jsonString(row.Provider) + ",\n";
    if (columns.model) text += "      \"model\": " + jsonString(row.Model) + ",\n";
    text += fmt::format("      \"input_tokens\": {},\n", row.InputTokens);
    text += fmt::format("      \"cache_read_tokens\": {},\n", row.CacheReadTokens);
    text += fmt::format("      \"cache_write_tokens\": {},\n", row.CacheWriteTokens);
    text += fmt::format("      \"output_tokens\": {},\n", row.OutputTokens);
    text += fmt::format("      \"total_tokens\": {}", row.TotalTokens);
    if (columns.cost) text += ",\n      \"cost_usd\": " + costJSON(row.CostUSD);
    text += i + 1 < rows.size() ? "\n    },\n" : "\n    }\n";
  }
  text += "  ]\n}\n";
  return text;
}

void printMachineRows(std::ostream& out, std::vector<model::DailyUsageRow> rows) {
  if (rows.empty()) {
    out << "no usage rows found\n";
    return;
  }
  sortDailyRows(rows);
  const size_t width = widthOf(rows, &model::DailyUsageRow::Machine, "MACHINE");
  out << fmt::format("{:<12} {:<{}} {:<8} {:>12}\n", "DAY", "MACHINE", width, "PROVIDER", "TOTAL");
  for (const model::DailyUsageRow& row : rows) {
    out << fmt::format("{:<12} {:<{}} {:<8} {:>12}\n", row.Day, row.Machine, width, upperCase(row.Provider),
                       row.TotalTokens);
  }
}

std::string machineRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days, const std::string& generatedAt) {
  sortDailyRows(rows);
  using exporter::jsonString;
  std::string text = "{\n  \"generated_at\": " + jsonString(generatedAt) + ",\n";
  text += fmt::format("  \"days\": {},\n", days);
  if (rows.empty()) return text + "  \"rows\": []\n}\n";
  text += "  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const model::DailyUsageRow& row = rows[i];
    text += "    {\n      \"day\": " + jsonString(row.Day) + ",\n";
    text += "      \"machine\": " + jsonString(row.Machine) + ",\n";
    text += "      \"provider\": " + jsonString(row.Provider) + ",\n";
    text += fmt::format("      \"total_tokens\": {}\n", row.TotalTokens);
    text += i + 1 < rows.size() ? "    },\n" : "    }\n";
  }
  return text + "  ]\n}\n";
}

}  // namespace cli
