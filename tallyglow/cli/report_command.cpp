#include "base/time.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/report_output.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

// Opens the store, runs the query and prints the rows; the store is closed on every way out.
base::Status printReport(Console& console, const std::string& dbPath, const std::string& day,
                         bool json, int64_t days, bool dailyQuery) {
  auto store = store::Store::Open(dbPath);
  if (!store) return base::fail(store.error());
  auto rows = dailyQuery ? store->DailyUsageSince(day) : store->DailyUsageForDay(day);
  store->Close();
  if (!rows) return base::fail(rows.error());
  if (json) {
    console.out << dailyRowsJSON(std::move(*rows), days, base::localRFC3339(base::now().seconds));
    console.out.flush();
    if (!console.out) return base::fail("write report json: output error");
  } else {
    printDailyRows(console.out, std::move(*rows));
  }
  return {};
}

base::Status runReportToday(Args args, Console& console) {
  FlagSet flags("report today", console.err);
  auto defaultDB = store::DefaultDBPath();
  if (!defaultDB) return base::fail(defaultDB.error());
  std::string dbPath;
  bool json = false;
  flags.addString("db", &dbPath, *defaultDB, "sqlite database path");
  flags.addBool("json", &json, false, "emit JSON");
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  const std::string today = base::dayKey(base::localDate(base::now().seconds));
  return printReport(console, dbPath, today, json, 1, false);
}

base::Status runReportDaily(Args args, Console& console) {
  FlagSet flags("report daily", console.err);
  auto defaultDB = store::DefaultDBPath();
  if (!defaultDB) return base::fail(defaultDB.error());
  std::string dbPath;
  int64_t days = 0;
  bool json = false;
  flags.addString("db", &dbPath, *defaultDB, "sqlite database path");
  flags.addInt("days", &days, 30, "number of local days to show");
  flags.addBool("json", &json, false, "emit JSON");
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (days < 1) return base::fail("--days must be positive");
  return printReport(console, dbPath, base::windowStartDayKey(base::now().seconds, days), json, days,
                     true);
}

constexpr Subcommand kReportSubcommands[] = {{"today", runReportToday}, {"daily", runReportDaily}};

}  // namespace

base::Status runReport(Args args, Console& console) {
  return routeSubcommand("report", "missing report subcommand: use 'today' or 'daily'",
                         kReportSubcommands, args, console);
}

}  // namespace cli
