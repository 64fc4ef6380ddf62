#include "tallyglow/store/store.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr int64_t kDaysPerQuery = 31;
constexpr const char* kStoredDays = "SELECT (SELECT MIN(day) FROM events), (SELECT MAX(day) FROM events)";

constexpr const char* kModelNames = "SELECT name FROM models ORDER BY name";
// Reads every event: for a check, not for a report.
constexpr const char* kModelNamesInUse =
    "SELECT name FROM models WHERE id IN (SELECT DISTINCT model_id FROM events) ORDER BY name";

// Where a report reads: the day sums, or every event.
enum class Source { sums, events };

// The largest integer: a first fill's sum that stopped there is no exact sum.
constexpr const char* kInexactSums =
    "MAX(typeof(e.input_tokens) = 'real' OR typeof(e.cache_read_tokens) = 'real' OR "
    "typeof(e.cache_write_tokens) = 'real' OR typeof(e.output_tokens) = 'real' OR typeof(e.total_tokens) = 'real' "
    "OR MAX(e.input_tokens, e.cache_read_tokens, e.cache_write_tokens, e.output_tokens, e.total_tokens) >= "
    "9223372036854775807)";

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
// and, when asked, model and prompt size. The limits of long prompts come
// as (model name, tokens or class) pairs from ?3 on; a reply whose prompt
// is above its model's limit is summed apart. The eleventh column says a
// sum of the day sums is not exact.
std::string usageQuery(const UsageQuery& query, Source source) {
  const bool sums = source == Source::sums;
  const bool byModel = query.ByModel || !query.PromptLimits.empty();
  const bool byPrompt = !query.PromptLimits.empty();
  std::string limits;
  for (size_t i = 0; i < query.PromptLimits.size(); ++i) {
    limits += fmt::format("{}(?{}, ?{})", i == 0 ? "" : ", ", 3 + 2 * i, 4 + 2 * i);
  }
  const std::string longPrompt =
      sums ? "(l.above IS NOT NULL AND e.prompt_class > l.above)"
           : "(l.above IS NOT NULL AND e.input_tokens + e.cache_read_tokens + e.cache_write_tokens > l.above)";
  return fmt::format(
      "{}SELECT {}, e.provider, sat_sum(e.input_tokens), sat_sum(e.cache_read_tokens), "
      "sat_sum(e.cache_write_tokens), sat_sum(e.output_tokens), sat_sum(e.total_tokens), {}, {}, {}, {} "
      "FROM {} AS e{}{}{} WHERE e.day >= ?1 AND e.day <= ?2 GROUP BY {}e.provider{}{}{}",
      byPrompt ? fmt::format("WITH limits (name, above) AS (VALUES {}) ", limits) : "",
      query.ByProject ? "NULL" : "e.day", byModel ? "m.name" : "''", query.ByProject ? "p.path" : "NULL",
      byPrompt ? longPrompt : "0", sums ? kInexactSums : "0", sums ? "day_sums" : "events",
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
  if (!query.FromEvents) {
    if (auto classes = promptClassLimits(query.PromptLimits)) {
      UsageQuery fromSums = query;
      fromSums.PromptLimits = std::move(*classes);
      std::vector<UsageRow> rows;
      bool exact = true;
      auto read = usageOfDays(usageQuery(fromSums, Source::sums), fromSums, dayNumber(query.SinceDay),
                              dayNumber(query.UntilDay), rows, &exact);
      if (!read) return base::fail(read.error());
      if (exact) return rows;
    }
  }
  return usageOfEvents(query);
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
  const std::string sql = usageQuery(query, Source::events);
  // Per day and provider the index gives the rows in order: no sort, one query.
  const bool sorts = query.ByModel || query.ByProject || !query.PromptLimits.empty();
  const int64_t step = sorts ? kDaysPerQuery : last - first + 1;
  for (int64_t from = first; from <= last; from += step) {
    if (auto read = usageOfDays(sql, query, from, std::min(last, from + step - 1), rows, nullptr); !read) {
      return base::fail(read.error());
    }
  }
  return rows;
}

base::Status Store::usageOfDays(const std::string& sql, const UsageQuery& query, int64_t firstDay, int64_t lastDay,
                                std::vector<UsageRow>& rows, bool* exact) {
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
    out.LongPrompt = row.columnInt64(9) != 0;
    if (exact != nullptr && row.columnInt64(10) != 0) *exact = false;
    rows.push_back(std::move(out));
    return {};
  });
  if (!read) return base::wrapFail("query usage", read.error());
  return {};
}

}  // namespace store
