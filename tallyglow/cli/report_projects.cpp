#include "tallyglow/cli/report_projects.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/saturating.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/report_periods.h"
#include "tallyglow/export/json_text.h"
#include "tallyglow/model/assistants.h"

namespace cli {
namespace {

constexpr const char* kUnknownProject = "(unknown)";

std::string shownPath(const std::string& path, const std::string& home) {
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    std::string shown = "~";
    shown.append(path, home.size());
    return shown;
  }
  return path;
}

}  // namespace

std::vector<ProjectRow> projectRows(const std::vector<store::UsageRow>& rows, const std::string& home) {
  std::vector<ProjectRow> projects;
  std::unordered_map<std::string, size_t> index;
  for (const store::UsageRow& row : rows) {
    const std::string shown = shownPath(row.Project, home);
    auto [at, added] = index.try_emplace(shown, projects.size());
    if (added) {
      ProjectRow project{.Project = shown, .Providers = {}, .TotalTokens = 0, .CostUSD = 0.0};
      for (const model::AssistantName& assistant : model::kAssistants) project.Providers[std::string(assistant.Name)] = 0;
      projects.push_back(std::move(project));
    }
    ProjectRow& project = projects[at->second];
    int64_t& tokens = project.Providers[row.Usage.Provider];
    tokens = base::saturatingAdd(tokens, row.Usage.TotalTokens);
    project.TotalTokens = base::saturatingAdd(project.TotalTokens, row.Usage.TotalTokens);
    project.CostUSD = addCosts(project.CostUSD, row.Usage.CostUSD);
  }
  std::sort(projects.begin(), projects.end(), [](const ProjectRow& a, const ProjectRow& b) {
    if (a.TotalTokens != b.TotalTokens) return a.TotalTokens > b.TotalTokens;
    return a.Project < b.Project;
  });
  return projects;
}

std::string projectRowsTable(const std::vector<ProjectRow>& rows, bool cost) {
  if (rows.empty()) return "no usage rows found\n";
  std::vector<std::string> names;
  size_t width = std::string_view("PROJECT").size();
  for (const ProjectRow& row : rows) {
    names.push_back(row.Project.empty() ? kUnknownProject : base::quoteIfNeeded(row.Project));
    width = std::max(width, names.back().size());
  }
  std::string text = fmt::format("{:<{}}", "PROJECT", width);
  for (const model::AssistantName& assistant : model::kAssistants) text += fmt::format(" {:>12}", upperCase(assistant.Name));
  text += fmt::format(" {:>12}", "TOTAL");
  if (cost) text += fmt::format(" {:>10}", "COST");
  text += "\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    text += fmt::format("{:<{}}", names[i], width);
    for (const auto& [provider, tokens] : rows[i].Providers) text += fmt::format(" {:>12}", tokens);
    text += fmt::format(" {:>12}", rows[i].TotalTokens);
    if (cost) text += fmt::format(" {:>10}", costText(rows[i].CostUSD));
    text += "\n";
  }
  return text;
}

std::string projectRowsJSON(const std::vector<ProjectRow>& rows, int64_t days, const std::string& generatedAt,
                            bool cost) {
  using exporter::jsonString;
  std::string text = "{\n  \"generated_at\": " + jsonString(generatedAt) + ",\n";
  text += fmt::format("  \"days\": {},\n", days);
  if (rows.empty()) return text + "  \"rows\": []\n}\n";
  text += "  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const ProjectRow& row = rows[i];
    text += "    {\n      \"project\": " + (row.Project.empty() ? std::string("null") : jsonString(row.Project));
    text += ",\n      \"providers\": {";
    bool first = true;
    for (const auto& [provider, tokens] : row.Providers) {
      text += fmt::format("{}{}: {}", first ? "" : ", ", jsonString(provider), tokens);
      first = false;
    }
    text += fmt::format("}},\n      \"total_tokens\": {}", row.TotalTokens);
    if (cost) text += ",\n      \"cost_usd\": " + costJSON(row.CostUSD);
    text += i + 1 < rows.size() ? "\n    },\n" : "\n    }\n";
  }
  return text + "  ]\n}\n";
}

}  // namespace cli
