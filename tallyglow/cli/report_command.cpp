#include "base/files.h"
#include "tallyglow/publish/defaults.h"
#include "base/time.h"
#include "base/quote.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/report_cost.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/report_projects.h"
#include "tallyglow/cli/report_periods.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/pricing/price_table.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

// What a report prints: one day, or a window starting on a day.
struct ReportRequest {
  std::string dbPath;
  std::string day;
  enum class Span { oneDay, window } span = Span::oneDay;
  int64_t days = 1;
  bool json = false;
  bool byModel = false;
  bool allMachines = false;
  std::string repoDir;
  std::string outputDir;
  bool dbGiven = false;  // --db on the command line
  std::optional<std::string> legacyDBPath;  // the earlier program's database, if there is a home
  std::string until;     // the last day of a window; empty: today
  Period period = Period::day;
  bool cost = false;       // a COST column at list prices
  bool byProject = false;  // rows per project instead of per day
};

// The rows of a report, and the models they hold that have no price.
struct ReportData {
  std::vector<store::UsageRow> rows;
  std::set<std::string> unpriced;
};

// Every machine's rows from the repository's machine files, from `day` on.
base::Status printAllMachines(Console& console, const ReportRequest& request) {
  auto machines = exporter::readMachineFiles(request.repoDir, request.outputDir, "");
  if (!machines) return base::fail(machines.error());
  std::vector<model::DailyUsageRow> rows;
  for (const exporter::MachineUsage& machine : *machines) {
    for (const exporter::DailySummary& day : machine.Usage.Rows) {
      if (day.Day < request.day) continue;
      for (const auto& [provider, tokens] : day.Providers) {
        model::DailyUsageRow row;
        row.Day = day.Day;
        row.Provider = base::quoteIfNeeded(provider);
        row.TotalTokens = tokens;
        row.Machine = base::quoteIfNeeded(machine.Name);
        rows.push_back(std::move(row));
      }
    }
  }
  if (request.json) {
    console.out << machineRowsJSON(std::move(rows), request.days, base::localRFC3339(base::now().seconds));
  } else {
    printMachineRows(console.out, std::move(rows));
  }
  return {};
}

// The sums the report asks for, priced when it asks for cost (rows come
// per model then, and are summed back unless the report is by model).
base::Result<ReportData> queryStore(store::Store& store, const ReportRequest& request,
                                    const std::optional<pricing::PriceTable>& prices) {
  const std::string today = base::dayKey(base::localDate(base::now().seconds));
  store::UsageQuery query{.SinceDay = request.day,
                          .UntilDay = !request.until.empty()                          ? request.until
                                      : request.span == ReportRequest::Span::oneDay ? request.day
                                                                                      : today,
                          .ByModel = request.byModel,
                          .ByProject = request.byProject,
                          .PromptLimits = {},
                          .FromEvents = false};
  ReportData data;
  auto rows = pricedUsage(store, std::move(query), prices, data.unpriced);
  if (!rows) return base::fail(rows.error());
  // Priced rows come per model: summed back unless the report is by model.
  data.rows = prices ? sumModels(std::move(*rows), request.byModel) : std::move(*rows);
  return data;
}

// The rows of the report; the store is closed on every way out. A report
// only reads: it makes no file or folder. The default store not there yet
// holds no rows; a store named with --db that is not there is an error (a
// typo must not read as "no usage").
base::Result<ReportData> reportRows(const ReportRequest& request) {
  std::optional<pricing::PriceTable> prices;
  if (request.cost) {
    auto table = pricing::PriceTable::load(pricing::priceFiles());
    if (!table) return base::fail(table.error());
    prices = std::move(*table);
  }
  auto exists = request.dbPath.empty() || request.dbPath == ":memory:" ? base::Result<bool>(true)  // open says why not
                                                                       : base::pathExists(request.dbPath);
  if (!exists) return base::wrapFail("open sqlite", exists.error());
  auto access = store::Store::Access::read;  // a store named with --db that is not there: open names it
  if (!*exists && !request.dbGiven) {
    // A first run with the earlier program's database still copies it.
    auto legacyThere = request.legacyDBPath ? base::pathExists(*request.legacyDBPath) : base::Result<bool>(false);
    if (!legacyThere || !*legacyThere) return ReportData{};
    access = store::Store::Access::readWrite;
  }
  auto store = store::Store::open(request.dbPath, access, request.legacyDBPath);
  if (!store) return base::fail(store.error());
  auto data = queryStore(*store, request, prices);
  store->close();
  return data;
}

// Runs the query and prints the rows.
base::Status printReport(Console& console, const ReportRequest& request) {
  if (request.allMachines) return printAllMachines(console, request);
  auto data = reportRows(request);
  if (!data) return base::fail(data.error());
  const std::string generatedAt = base::localRFC3339(base::now().seconds);
  if (request.byProject) {
    auto home = base::homeDir();
    const std::vector<ProjectRow> projects = projectRows(data->rows, home ? *home : "");
    console.out << (request.json ? projectRowsJSON(projects, request.days, generatedAt, request.cost)
                                 : projectRowsTable(projects, request.cost));
  } else {
    std::vector<model::DailyUsageRow> rows;
    rows.reserve(data->rows.size());
    for (store::UsageRow& row : data->rows) rows.push_back(std::move(row.Usage));
    rows = sumByPeriod(rows, request.period);
    const ReportColumns columns{.machine = false, .model = request.byModel, .period = request.period, .cost = request.cost};
    if (request.json) {
      console.out << dailyRowsJSON(std::move(rows), request.days, generatedAt, columns);
    } else {
      printDailyRows(console.out, std::move(rows), columns);
    }
  }
  console.out.flush();
  if (!console.out) return base::fail(request.json ? "write report json: output error" : "write report: output error");
  console.err << unpricedWarning(data->unpriced);
  return {};
}

// --since and --until of the reports over a window of days.
struct DayRange {
  std::string since;
  std::string until;
};

// Which options a report has: every report's; --days and the machine
// files' for the daily one; --since and --until for those over a window.
enum class ReportShape { oneDay, daily, periods, projects };

struct ReportFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  ReportRequest request;
  int64_t days = 30;
  DayRange range;
};

template <ReportShape Shape>
void declareReportFlags(FlagSet& flags, ReportFlags& values) {
  ReportRequest& request = values.request;
  addDBOption(flags, &request.dbPath, values.defaultDB);
  flags.addBool("json", &request.json, false, "emit JSON");
  if (Shape != ReportShape::projects) flags.addBool("by-model", &request.byModel, false, "one row per model");
  flags.addBool("cost", &request.cost, false, "add the cost in US dollars at list prices");
  if (Shape == ReportShape::daily || Shape == ReportShape::projects) {
    flags.addInt("days", &values.days, 30, "number of local days to show");
  }
  if (Shape == ReportShape::daily) {
    flags.addBool("all-machines", &request.allMachines, false, "every machine's totals from the repository's machine files");
    flags.addString("repo-dir", &request.repoDir, ".", "git repository directory, with --all-machines");
    flags.addString("output-dir", &request.outputDir, publish::kOutputDir, "output directory relative to repo-dir, with --all-machines");
  }
  if (Shape != ReportShape::oneDay) {
    flags.addString("since", &values.range.since, "", "first local day, YYYY-MM-DD (inclusive)");
    flags.addString("until", &values.range.until, "", "last local day, YYYY-MM-DD (inclusive; default today)");
  }
}

// The options of one report, parsed and checked.
template <ReportShape Shape>
base::Result<ReportFlags> parseReportOptions(const char* name, Args args, Console& console) {
  FlagSet flags(name, console.err);
  ReportFlags values;
  declareReportFlags<Shape>(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return base::fail(known.error());
  ReportRequest& request = values.request;
  request.dbGiven = flags.given("db");
  request.legacyDBPath = store::legacyDBPathIfAny();
  DayRange* range = Shape == ReportShape::oneDay ? nullptr : &values.range;
  const bool hasDays = Shape == ReportShape::daily || Shape == ReportShape::projects;
  if (range != nullptr) {
    for (auto [option, value] : {std::pair{"since", &range->since}, std::pair{"until", &range->until}}) {
      if (!flags.given(option)) continue;
      const auto date = base::parseDayKey(*value);
      if (!date) return base::failf("--{} must be a date like 2025-01-31, not {}", option, base::quote(*value));
      *value = base::dayKey(*date);
    }
    if (hasDays && flags.given("days") && flags.given("since")) {
      return base::fail("--days and --since cannot be combined");
    }
  }
  if (request.allMachines && request.byModel) return base::fail("--by-model cannot be combined with --all-machines");
  if (request.allMachines && request.cost) return base::fail("--cost cannot be combined with --all-machines");
  return values;
}

base::Status runReportToday(Args args, Console& console) {
  auto values = parseReportOptions<ReportShape::oneDay>("report today", args, console);
  if (!values) return base::fail(values.error());
  ReportRequest* request = &values->request;
  request->day = base::dayKey(base::localDate(base::now().seconds));
  return printReport(console, *request);
}

// The window of days a report covers: --since (or the default first day)
// to --until (or today), inclusive.
base::Status fillWindow(ReportRequest& request, const DayRange& range, const base::Date& defaultSince) {
  const base::Date today = base::localDate(base::now().seconds);
  const base::Date since = range.since.empty() ? defaultSince : *base::parseDayKey(range.since);
  const base::Date until = range.until.empty() ? today : *base::parseDayKey(range.until);
  if (since > until) return base::fail("--since must not be after --until");
  request.span = ReportRequest::Span::window;
  request.day = base::dayKey(since);
  request.until = base::dayKey(until);
  request.days = (std::chrono::sys_days(until) - std::chrono::sys_days(since)).count() + 1;
  return {};
}

// Daily and projects: the last --days days, or --since to --until.
template <ReportShape Shape>
base::Status runDayWindowReport(Args args, Console& console, const char* name) {
  auto values = parseReportOptions<Shape>(name, args, console);
  if (!values) return base::fail(values.error());
  ReportRequest* request = &values->request;
  request->byProject = Shape == ReportShape::projects;
  const int64_t days = values->days;
  const DayRange& range = values->range;
  if (days < 1) return base::fail("--days must be positive");
  if (range.since.empty() && range.until.empty()) {
    // The usual window: the last N days, today included.
    request->span = ReportRequest::Span::window;
    request->days = days;
    request->day = base::windowStartDayKey(base::now().seconds, days);
    return printReport(console, *request);
  }
  if (request->allMachines) return base::fail("--since and --until cannot be combined with --all-machines");
  const base::Date untilDay =
      range.until.empty() ? base::localDate(base::now().seconds) : *base::parseDayKey(range.until);
  if (auto filled = fillWindow(*request, range, base::addDays(untilDay, -(days - 1))); !filled) return filled;
  return printReport(console, *request);
}

// Weekly and monthly: the last twelve periods (this one included) unless
// --since and --until say otherwise; a window's first and last periods sum
// only its own days.
base::Status runPeriodReport(Args args, Console& console, const char* name, Period period) {
  auto values = parseReportOptions<ReportShape::periods>(name, args, console);
  if (!values) return base::fail(values.error());
  ReportRequest* request = &values->request;
  const DayRange& range = values->range;
  request->period = period;
  const base::Date today = base::localDate(base::now().seconds);
  base::Date first = periodStart(today, period);
  if (period == Period::week) {
    first = base::addDays(first, -7 * 11);
  } else {
    first = std::chrono::year_month_day(first.year() / first.month() / std::chrono::day(1)) - std::chrono::months(11);
  }
  if (auto filled = fillWindow(*request, range, first); !filled) return filled;
  return printReport(console, *request);
}

base::Status runReportDaily(Args args, Console& console) {
  return runDayWindowReport<ReportShape::daily>(args, console, "report daily");
}

base::Status runReportProjects(Args args, Console& console) {
  return runDayWindowReport<ReportShape::projects>(args, console, "report projects");
}

base::Status runReportWeekly(Args args, Console& console) {
  return runPeriodReport(args, console, "report weekly", Period::week);
}

base::Status runReportMonthly(Args args, Console& console) {
  return runPeriodReport(args, console, "report monthly", Period::month);
}

template <ReportShape Shape>
std::vector<OptionInfo> reportOptions() {
  return optionsDeclaredBy(declareReportFlags<Shape>);
}

constexpr Subcommand kReportSubcommands[] = {
    {"today", runReportToday, reportOptions<ReportShape::oneDay>},
    {"daily", runReportDaily, reportOptions<ReportShape::daily>},
    {"weekly", runReportWeekly, reportOptions<ReportShape::periods>},
    {"monthly", runReportMonthly, reportOptions<ReportShape::periods>},
    {"projects", runReportProjects, reportOptions<ReportShape::projects>}};

}  // namespace

std::span<const Subcommand> reportCommands() { return kReportSubcommands; }

base::Status runReport(Args args, Console& console) {
  return routeSubcommand("report", "missing report subcommand: use 'today' or 'daily'",
                         kReportSubcommands, args, console);
}

}  // namespace cli
