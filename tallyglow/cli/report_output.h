#pragma once
// The collect summary lines, the report table and the report JSON document.
// The JSON is the contract with the tray app: keys, order and layout are fixed.

#include <ostream>
#include <string>
#include <vector>

#include "tallyglow/collect/scanner.h"
#include "tallyglow/model/types.h"

namespace cli {

// "codex: scanned=1 skipped=2 events=3", one line per result.
void printCollectResults(std::ostream& out, const std::vector<collect::CollectResult>& results);

// By day, then provider, comparing bytes.
void sortDailyRows(std::vector<model::DailyUsageRow>& rows);

// The fixed-width table, or "no usage rows found".
void printDailyRows(std::ostream& out, std::vector<model::DailyUsageRow> rows);

// The report JSON; generatedAt is the local RFC 3339 time of printing.
std::string dailyRowsJSON(std::vector<model::DailyUsageRow> rows, int64_t days,
                          const std::string& generatedAt);

}  // namespace cli
