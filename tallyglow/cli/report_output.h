#pragma once
// The collect summary lines, the report table and the report JSON document.
// The JSON is the contract with the tray app: keys, order and layout are fixed.

#include <ostream>
#include <string>
#include <vector>

#include "tallyglow/cli/report_periods.h"
#include "tallyglow/collect/scan/scan_each.h"
#include "tallyglow/model/types.h"

namespace cli {

// "codex: scanned=1 skipped=2 events=3", one line per result.
void printCollectResults(std::ostream& out, const std::vector<collect::CollectResult>& results);
// "warning: <provider>: <text>" for each of the result's warnings.
void printCollectWarnings(std::ostream& err, const collect::CollectResult& result);

// The optional columns of a report: a MACHINE column before the provider's
// and a MODEL column after it ("machine" after "day" and "model" after
// "provider" in JSON). Without them the layout is the designed one.
struct ReportColumns {
  bool machine = false;
  bool model = false;
  // What a row sums: its first column (DAY, WEEK, MONTH) and JSON key.
  Period period = Period::day;
  // A COST column last ("cost_usd" last in JSON): dollars with two
  // decimals, "?" (null) for a row with a model without a price.
  bool cost = false;
};

// ASCII letters in capitals, as the tables' headings and provider columns show them.
std::string upperCase(std::string_view text);

// The cost as the table shows it: "12.34", or "?" when unknown.
std::string costText(const std::optional<double>& cost);
// The cost as JSON holds it: dollars to the millionth, or null.
std::string costJSON(const std::optional<double>& cost);

// By day, then machine, provider and model, comparing bytes.
void sortDailyRows(std::vector<model::DailyUsageRow>& rows);

// The fixed-width table, or "no usage rows found".
void printDailyRows(std::ostream& out, std::vector<model::DailyUsageRow> rows, ReportColumns columns = {});

// The report JSON; generatedAt is the local RFC 3339 time of printing.
std::string dailyRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days, const std::string& generatedAt,
                          ReportColumns columns = {});

// The rows of every machine's file (which hold totals only): a table
// "DAY MACHINE PROVIDER TOTAL", or a JSON document whose rows have "day",
// "machine", "provider" and "total_tokens".
void printMachineRows(std::ostream& out, std::vector<model::DailyUsageRow> rows);
std::string machineRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days, const std::string& generatedAt);

}  // namespace cli
