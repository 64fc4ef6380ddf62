#include "tallyglow/store/store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <optional>

#include <fmt/format.h>

#include "base/saturating.h"
#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr int64_t kDaysPerQuery = 31;
constexpr const char* kModelIDs = "SELECT id, name FROM models";
constexpr const char* kProjectIDs = "SELECT id, path FROM projects";
// In the order of the key: one pass over the window's part of the table.
constexpr const char* kDaySumRows =
    "SELECT day, provider, model_id, project_id, prompt_class, input_tokens, cache_read_tokens, "
    "cache_write_tokens, output_tokens, total_tokens FROM day_sums WHERE day >= ? AND day <= ?";
constexpr const char* kStoredDays = "SELECT (SELECT MIN(day) FROM events), (SELECT MAX(day) FROM events)";

constexpr const char* kModelNames = "SELECT name FROM models ORDER BY name";
// A model has a day sum as long as it has events.
constexpr const char* kModelNamesInUse =
    "SELECT name FROM models WHERE id IN (SELECT DISTINCT model_id FROM day_sums) ORDER BY name";

// The limits of long prompts as classes of the day sums (a limit at bound k:
// classes above k), or none when one of them is no bound.
std::optional<std::vector<PromptLimit>> promptClassLimits(const std::vector<PromptLimit>& limits) {
  std::vector<PromptLimit> classes;
  for (const PromptLimit& limit : limits) {
    const auto* bound = std::find(std::begin(kPromptClassBounds), std::end(kPromptClassBounds), limit.AboveTokens);
    if (bound == std::end(kPromptClassBounds)) return std::nullopt;
    classes.push_back(PromptLimit{limit.Model, bound - std::begin(kPromptClassBounds)});
  }
  return classes;
}

// The sums of a window of days (?1 to ?2) per day or per project, provider
// and, when asked, model. The limits of long prompts come as (model name,
// tokens or class) pairs from ?3 on; a reply whose prompt is above its
// model's limit is summed apart: the sums of columns 2 to 6 are then the
// other replies', and columns 9 to 13 hold the long prompts' (summed in
// the same pass).
std::string usageQuery(const UsageQuery& query) {
  const bool byModel = query.ByModel || !query.PromptLimits.empty();
  const bool byPrompt = !query.PromptLimits.empty();
  std::string limits;
  for (size_t i = 0; i < query.PromptLimits.size(); ++i) {
    limits += fmt::format("{}(?{}, ?{})", i == 0 ? "" : ", ", 3 + 2 * i, 4 + 2 * i);
  }
  const std::string longPrompt =
      "(l.above IS NOT NULL AND e.input_tokens + e.cache_read_tokens + e.cache_write_tokens > l.above)";
  std::string shortSums, longSums;
  for (const char* column : {"input_tokens", "cache_read_tokens", "cache_write_tokens", "output_tokens", "total_tokens"}) {
    shortSums += byPrompt ? fmt::format("sat_sum(CASE WHEN {} THEN 0 ELSE e.{} END), ", longPrompt, column)
                          : fmt::format("sat_sum(e.{}), ", column);
    longSums += byPrompt ? fmt::format(", sat_sum(CASE WHEN {} THEN e.{} ELSE 0 END)", longPrompt, column) : "";
  }
  return fmt::format(
      "{}SELECT {}, e.provider, {}{}, {}{} "
      "FROM events AS e{}{}{} WHERE e.day >= ?1 AND e.day <= ?2 GROUP BY {}e.provider{} ORDER BY 1, 2, 8, 9",
      byPrompt ? fmt::format("WITH limits (name, above) AS (VALUES {}) ", limits) : "",
      query.ByProject ? "NULL" : "e.day", shortSums, byModel ? "m.name" : "''",
      query.ByProject ? "p.path" : "NULL", longSums,
      byModel ? " JOIN models AS m ON m.id = e.model_id" : "",
      query.ByProject ? " LEFT JOIN projects AS p ON p.id = e.project_id" : "",
      byPrompt ? " LEFT JOIN limits AS l ON l.name = m.name" : "", query.ByProject ? "e.project_id, " : "e.day, ",
      byModel ? ", e.model_id" : "");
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
  if (!query.FromEvents) {
    if (auto classes = promptClassLimits(query.PromptLimits)) {
      auto rows = usageOfSums(query, *classes);
      if (!rows) return base::fail(rows.error());
      if (*rows) return std::move(**rows);
    }
  }
  return usageOfEvents(query);
}

// The day sums of the window, added up here: a row of day_sums costs a
// step and ten integers, where SQLite's own grouping cost ten aggregate
// calls and a sort.
base::Result<std::optional<std::vector<UsageRow>>> Store::usageOfSums(const UsageQuery& query,
                                                                      const std::vector<PromptLimit>& classLimits) {
  const bool byModel = query.ByModel || !classLimits.empty();
  std::unordered_map<int64_t, std::string> models, projects;
  if (byModel) {
    auto read = m_db.forEachRow(kModelIDs, {}, [&](const sqlite::Statement& row) -> base::Status {
      models.emplace(row.columnInt64(0), row.columnText(1));
      return {};
    });
    if (!read) return base::wrapFail("query usage", read.error());
  }
  if (query.ByProject) {
    auto read = m_db.forEachRow(kProjectIDs, {}, [&](const sqlite::Statement& row) -> base::Status {
      projects.emplace(row.columnInt64(0), row.columnText(1));
      return {};
    });
    if (!read) return base::wrapFail("query usage", read.error());
  }
  std::unordered_map<std::string_view, int64_t> limitOf;
  for (const PromptLimit& limit : classLimits) limitOf.emplace(limit.Model, limit.AboveTokens);
  std::unordered_map<int64_t, int64_t> limitByModel;  // model id -> class limit
  for (const auto& [id, name] : models) {
    if (auto found = limitOf.find(name); found != limitOf.end()) limitByModel.emplace(id, found->second);
  }

  using Key = std::tuple<int64_t, int64_t, std::string_view, std::string_view, bool>;
  std::map<Key, std::array<int64_t, 5>> sums;
  bool exact = true;
  auto read = m_db.forEachRow(kDaySumRows, {dayNumber(query.SinceDay), dayNumber(query.UntilDay)},
                              [&](const sqlite::Statement& row) -> base::Status {
    for (int column = 5; column < 10; ++column) {
      if (!row.columnIsInteger(column) || row.columnInt64(column) == std::numeric_limits<int64_t>::max()) {
        exact = false;
      }
    }
    const int64_t modelID = row.columnInt64(2);
    const auto limit = limitByModel.find(modelID);
    const bool longPrompt = limit != limitByModel.end() && row.columnInt64(4) > limit->second;
    static const std::string kNone;
    const std::string& modelName = byModel ? models[modelID] : kNone;
    const std::string& projectPath = query.ByProject ? projects[row.columnInt64(3)] : kNone;
    auto& sum = sums[Key{query.ByProject ? 0 : row.columnInt64(0), row.columnInt64(1), modelName, projectPath,
                         longPrompt}];
    for (int i = 0; i < 5; ++i) sum[i] = base::saturatingAdd(sum[i], row.columnInt64(5 + i));
    return {};
  });
  if (!read) return base::wrapFail("query usage", read.error());
  if (!exact) return std::optional<std::vector<UsageRow>>();
  std::vector<UsageRow> rows;
  rows.reserve(sums.size());
  for (const auto& [key, sum] : sums) {
    const auto& [day, provider, modelName, projectPath, longPrompt] = key;
    UsageRow out;
    out.Usage = model::DailyUsageRow{.Day = query.ByProject ? "" : dayKeyText(day),
                                     .Provider = std::string(providerName(provider)),
                                     .InputTokens = sum[0],
                                     .CacheReadTokens = sum[1],
                                     .CacheWriteTokens = sum[2],
                                     .OutputTokens = sum[3],
                                     .TotalTokens = sum[4],
                                     .Model = std::string(modelName),
                                     .Machine = {},
                                     .CostUSD = {}};
    out.Project = std::string(projectPath);
    out.LongPrompt = longPrompt;
    rows.push_back(std::move(out));
  }
  return std::optional(std::move(rows));
}

base::Result<std::vector<UsageRow>> Store::usageOfEvents(const UsageQuery& query) {
  // A grouping finer than the day index's order is a sort of every row it
  // reads: a month at a time, that sort stays small however many years
  // the window holds.
  int64_t first = dayNumber(query.SinceDay);
  int64_t last = dayNumber(query.UntilDay);
  std::vector<UsageRow> rows;
  // Only the days that hold events are walked, however wide the window.
  bool any = false;
  auto span = m_db.forEachRow(kStoredDays, {}, [&](const sqlite::Statement& row) -> base::Status {
    any = !row.columnIsNull(0);
    if (any) {
      first = std::max(first, row.columnInt64(0));
      last = std::min(last, row.columnInt64(1));
    }
    return {};
  });
  if (!span) return base::wrapFail("query usage", span.error());
  if (!any) return rows;
  const std::string sql = usageQuery(query);
  // Per day and provider the index gives the rows in order: no sort, one query.
  const bool sorts = query.ByModel || query.ByProject || !query.PromptLimits.empty();
  const int64_t step = sorts ? kDaysPerQuery : last - first + 1;
  for (int64_t from = first; from <= last; from += step) {
    if (auto read = usageOfDays(sql, query, from, std::min(last, from + step - 1), rows); !read) {
      return base::fail(read.error());
    }
  }
  return rows;
}

base::Status Store::usageOfDays(const std::string& sql, const UsageQuery& query, int64_t firstDay, int64_t lastDay,
                                std::vector<UsageRow>& rows) {
  std::vector<sqlite::Database::Value> values{firstDay, lastDay};
  for (const PromptLimit& limit : query.PromptLimits) {
    values.emplace_back(std::string_view(limit.Model));
    values.emplace_back(limit.AboveTokens);
  }
  auto read = m_db.forEachRow(sql, values, [&](const sqlite::Statement& row) -> base::Status {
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
    const bool anyLong = row.columnCount() > 9 && (row.columnInt64(9) != 0 || row.columnInt64(10) != 0 ||
                                                    row.columnInt64(11) != 0 || row.columnInt64(12) != 0 ||
                                                    row.columnInt64(13) != 0);
    if (anyLong) {
      // The long prompts' sums, a row of their own.
      UsageRow long_ = out;
      long_.LongPrompt = true;
      model::DailyUsageRow& sums = long_.Usage;
      sums.InputTokens = row.columnInt64(9);
      sums.CacheReadTokens = row.columnInt64(10);
      sums.CacheWriteTokens = row.columnInt64(11);
      sums.OutputTokens = row.columnInt64(12);
      sums.TotalTokens = row.columnInt64(13);
      const bool anyShort = out.Usage.TotalTokens != 0 || out.Usage.InputTokens != 0 || out.Usage.OutputTokens != 0 ||
                            out.Usage.CacheReadTokens != 0 || out.Usage.CacheWriteTokens != 0;
      if (anyShort) rows.push_back(std::move(out));
      rows.push_back(std::move(long_));
      return {};
    }
    rows.push_back(std::move(out));
    return {};
  });
  if (!read) return base::wrapFail("query usage", read.error());
  return {};
}

}  // namespace store
