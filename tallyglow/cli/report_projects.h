#pragma once
// The projects report: each project's tokens by assistant, largest first.
//
//   PROJECT          CLAUDE     CODEX  OPENCODE     TOTAL      COST
//   ~/src/app          1200         0       300      1500      0.42

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tallyglow/store/store.h"

namespace cli {

struct ProjectRow {
  std::string Project;  // home shown as "~"; empty for events without a project
  std::map<std::string, int64_t> Providers;  // every assistant, 0 when it has none
  int64_t TotalTokens = 0;
  std::optional<double> CostUSD;
};

// Rows per project and provider summed per project, by total (largest
// first), then project; paths under home start with "~".
std::vector<ProjectRow> projectRows(const std::vector<store::UsageRow>& rows, const std::string& home);

// The table ("no usage rows found" without rows), and the JSON document:
// "generated_at", "days" and "rows" of "project" (null when unknown),
// "providers", "total_tokens" and, with cost, "cost_usd".
std::string projectRowsTable(const std::vector<ProjectRow>& rows, bool cost);
std::string projectRowsJSON(const std::vector<ProjectRow>& rows, int64_t days, const std::string& generatedAt,
                            bool cost);

}  // namespace cli
