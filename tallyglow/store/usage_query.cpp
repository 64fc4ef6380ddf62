#include "tallyglow/store/store.h"

#include <fmt/format.h>

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr const char* kModelNames = "SELECT name FROM models ORDER BY name";
// Reads every event: for a check, not for a report.
constexpr const char* kModelNamesInUse =
    "SELECT name FROM models WHERE id IN (SELECT DISTINCT model_id FROM events) ORDER BY name";

// The sums of a window of days (?1 to ?2) per day or per project, provider
// and, when asked, model and prompt size. The limits of long prompts come
// as (model name, tokens) pairs from ?3 on; a reply whose prompt is above
// its model's limit is summed apart.
std::string usageQuery(const UsageQuery& query) {
  const bool byModel = query.ByModel || !query.PromptLimits.empty();
  const bool byPrompt = !query.PromptLimits.empty();
  std::string limits;
  for (size_t i = 0; i < query.PromptLimits.size(); ++i) {
    limits += fmt::format("{}(?{}, ?{})", i == 0 ? "" : ", ", 3 + 2 * i, 4 + 2 * i);
  }
  const std::string longPrompt =
      "(l.above IS NOT NULL AND e.input_tokens + e.cache_read_tokens + e.cache_write_tokens > l.above)";
  return fmt::format(
      "{}SELECT {}, e.provider, sat_sum(e.input_tokens), sat_sum(e.cache_read_tokens), "
      "sat_sum(e.cache_write_tokens), sat_sum(e.output_tokens), sat_sum(e.total_tokens), {}, {}, {} "
      "FROM events AS e{}{}{} WHERE e.day >= ?1 AND e.day <= ?2 GROUP BY {}e.provider{}{}{}",
      byPrompt ? fmt::format("WITH limits (name, above) AS (VALUES {}) ", limits) : "",
      query.ByProject ? "NULL" : "e.day", byModel ? "m.name" : "''", query.ByProject ? "p.path" : "NULL",
      byPrompt ? longPrompt : "0",
      byModel ? " JOIN models AS m ON m.id = e.model_id" : "",
      query.ByProject ? " LEFT JOIN projects AS p ON p.id = e.project_id" : "",
      byPrompt ? " LEFT JOIN limits AS l ON l.name = m.name" : "", query.ByProject ? "e.project_id, " : "e.day, ",
      byModel ? ", e.model_id" : "", byPrompt ? ", " + longPrompt : "", " ORDER BY 1, 2, 8, 9, 10");
}

// A Claude Code session's tokens: its transcript (?1, or the file named
// after its id ?2) and its sub-agents' transcripts in the folder of its id (?3).
constexpr const char* kSessionTotal =
    "SELECT sat_sum(e.total_tokens) FROM events AS e WHERE e.source_id IN (SELECT s.id FROM sources AS s "
    "WHERE s.provider = 'claude' AND (s.path = ?1 OR (?2 <> '' AND substr(s.path, -length(?2) - 7) = '/' || ?2 || "
    "'.jsonl') OR (?3 <> '' AND substr(s.path, 1, length(?3)) = ?3)))";

}  // namespace

base::Result<int64_t> Store::claudeSessionTotal(std::string_view transcriptPath, std::string_view sessionID) {
  std::string subagents;
  if (!transcriptPath.empty() && !sessionID.empty()) {
    const size_t slash = transcriptPath.rfind('/');
    if (slash != std::string_view::npos) {
      subagents = fmt::format("{}/{}/", transcriptPath.substr(0, slash), sessionID);
    }
  }
  int64_t total = 0;
  auto read = m_db.forEachRow(kSessionTotal, {transcriptPath, sessionID, std::string_view(subagents)},
                              [&](const sqlite::Statement& row) -> base::Status {
                                total = row.columnInt64(0);
                                return {};
                              });
  if (!read) return base::wrapFail("query session usage", read.error());
  return total;
}

base::Result<std::vector<std::string>> Store::modelNames(ModelNames which) {
  std::vector<std::string> names;
  auto read = m_db.forEachRow(which == ModelNames::inUse ? kModelNamesInUse : kModelNames, {}, [&](const sqlite::Statement& row) -> base::Status {
    names.push_back(row.columnText(0));
    return {};
  });
  if (!read) return base::wrapFail("query models", read.error());
  return names;
}

base::Result<std::vector<UsageRow>> Store::usage(const UsageQuery& query) {
  std::vector<sqlite::Database::Value> values{dayNumber(query.SinceDay), dayNumber(query.UntilDay)};
  for (const PromptLimit& limit : query.PromptLimits) {
    values.emplace_back(std::string_view(limit.Model));
    values.emplace_back(limit.AboveTokens);
  }
  std::vector<UsageRow> rows;
  auto read = m_db.forEachRow(usageQuery(query), values, [&](const sqlite::Statement& row) -> base::Status {
    UsageRow out;
    out.Usage = model::DailyUsageRow{.Day = row.columnIsNull(0) ? "" : dayKeyText(row.columnInt64(0)),
                                     .Provider = std::string(providerName(row.columnInt64(1))),
                                     .InputTokens = row.columnInt64(2),
                                     .CacheReadTokens = row.columnInt64(3),
                                     .CacheWriteTokens = row.columnInt64(4),
                                     .OutputTokens = row.columnInt64(5),
                                     .TotalTokens = row.columnInt64(6),
                                     .Model = row.columnText(7),
                                     .Machine = {},
                                     .CostUSD = {}};
    out.Project = row.columnIsNull(8) ? "" : row.columnText(8);
    out.LongPrompt = row.columnInt64(9) != 0;
    rows.push_back(std::move(out));
    return {};
  });
  if (!read) return base::wrapFail("query usage", read.error());
  return rows;
}

}  // namespace store
