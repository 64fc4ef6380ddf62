// statusline: one short line for Claude Code's status line, from the store
// alone (no collect): today's tokens and cost, this session's tokens and the
// current project's today. It never fails the status line: any trouble is
// the line's text and the exit status stays 0.
#include <unistd.h>

#include <simdjson.h>

#include "base/files.h"
#include "base/saturating.h"
#include "base/time.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/report_cost.h"
#include "tallyglow/cli/report_periods.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/pricing/price_table.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

// Claude Code hands over a small document; more is not one.
constexpr size_t kMaxInputBytes = 1 << 20;

struct StatuslineFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  std::string db;
  bool cost = true;
};

void declareStatuslineFlags(FlagSet& flags, StatuslineFlags& values) {
  addDBOption(flags, &values.db, values.defaultDB);
  flags.addBool("cost", &values.cost, true, "show today's cost at list prices (--cost=false hides it)");
}

// What the status line is about; every key may be missing.
struct StatusInput {
  std::string sessionID;
  std::string transcriptPath;
  std::vector<std::string> folders;  // the working directory, then the project's
};

std::string standardInput() {
  std::string text;
  if (::isatty(STDIN_FILENO) == 1) return text;
  char buffer[65536];
  while (text.size() < kMaxInputBytes) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

StatusInput parseInput(const std::string& text) {
  StatusInput input;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (text.empty() || parser.parse(text).get(root) != simdjson::SUCCESS) return input;
  const auto textAt = [&](std::initializer_list<std::string_view> path) {
    simdjson::dom::element at = root;
    for (std::string_view key : path) {
      if (at.is_object() ? at.get_object()[key].get(at) != simdjson::SUCCESS : true) return std::string();
    }
    std::string_view value;
    return at.get_string().get(value) == simdjson::SUCCESS ? std::string(value) : std::string();
  };
  input.sessionID = textAt({"session_id"});
  input.transcriptPath = textAt({"transcript_path"});
  for (std::string folder : {textAt({"cwd"}), textAt({"workspace", "current_dir"}), textAt({"workspace", "project_dir"})}) {
    if (!folder.empty()) input.folders.push_back(std::move(folder));
  }
  return input;
}

// 950, 12.3k, 4.5M, 1.2B.
std::string compact(int64_t tokens) {
  const double value = static_cast<double>(tokens);
  if (tokens < 1000) return std::to_string(tokens);
  if (tokens < 1'000'000) return fmt::format("{:.1f}k", value / 1e3);
  if (tokens < 1'000'000'000) return fmt::format("{:.1f}M", value / 1e6);
  return fmt::format("{:.1f}B", value / 1e9);
}

struct TodayFigures {
  int64_t total = 0;
  std::optional<double> cost = 0.0;
  std::map<std::string, int64_t> byProject;
};

base::Result<TodayFigures> todayFigures(store::Store& store, const std::optional<pricing::PriceTable>& prices) {
  const std::string today = base::dayKey(base::localDate(base::now().seconds));
  store::UsageQuery query{.SinceDay = today, .UntilDay = today, .ByModel = false, .ByProject = true,
                          .PromptLimits = {},
                          .FromEvents = false};
  std::set<std::string> unpriced;
  auto rows = pricedUsage(store, std::move(query), prices, unpriced);
  if (!rows) return base::fail(rows.error());
  TodayFigures figures;
  for (const store::UsageRow& row : *rows) {
    figures.total = base::saturatingAdd(figures.total, row.Usage.TotalTokens);
    figures.byProject[row.Project] = base::saturatingAdd(figures.byProject[row.Project], row.Usage.TotalTokens);
    figures.cost = addCosts(figures.cost, row.Usage.CostUSD);
  }
  if (!prices) figures.cost = std::nullopt;
  return figures;
}

base::Result<std::string> statusText(const StatuslineFlags& values, const StatusInput& input) {
  std::optional<pricing::PriceTable> prices;
  if (values.cost) {
    if (auto table = pricing::PriceTable::load(pricing::priceFiles())) prices = std::move(*table);
  }
  auto exists = base::pathExists(values.db);
  if (!exists) return base::fail(exists.error());
  if (!*exists) return std::string("today 0 (nothing collected yet)");
  auto store = store::Store::open(values.db, store::Store::Access::read);
  if (!store) return base::fail(store.error());
  auto today = todayFigures(*store, prices);
  if (!today) return base::fail(today.error());
  std::string line = "today " + compact(today->total);
  if (values.cost && prices) line += today->cost ? fmt::format(" ${:.2f}", *today->cost) : " $?";
  if (!input.sessionID.empty() || !input.transcriptPath.empty()) {
    auto session = store->claudeSessionTotal(input.transcriptPath, input.sessionID);
    if (!session) return base::fail(session.error());
    line += " | session " + compact(*session);
  }
  for (const std::string& folder : input.folders) {
    const auto found = today->byProject.find(folder);
    if (found == today->byProject.end()) continue;
    line += fmt::format(" | {} {}", base::baseName(folder), compact(found->second));
    break;
  }
  store->close();
  return line;
}

}  // namespace

std::vector<OptionInfo> statuslineOptions() { return optionsDeclaredBy(declareStatuslineFlags); }

base::Status runStatusline(Args args, Console& console) {
  FlagSet flags("statusline", console.err);
  StatuslineFlags values;
  declareStatuslineFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return known;
  const StatusInput input = parseInput(standardInput());
  auto line = statusText(values, input);
  console.out << (line ? *line : "tallyglow: " + line.error().message()) << "\n";
  return {};
}

}  // namespace cli
