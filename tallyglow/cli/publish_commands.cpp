#include "tallyglow/cli/app.h"
#include "tallyglow/cli/daily_command.h"
#include "tallyglow/cli/generate_command.h"
#include "tallyglow/cli/schedule_command.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/subcommand.h"

// Routing of the publishing and scheduling groups.
namespace cli {
namespace {

constexpr Subcommand kGenerate[] = {{"heatmap", runGenerateHeatmap}};
constexpr Subcommand kSync[] = {{"github", runSyncGitHub}};
constexpr Subcommand kRun[] = {{"daily", runDailyCommand}};
constexpr Subcommand kSchedule[] = {
    {"install", runScheduleInstall}, {"status", runScheduleStatus}, {"remove", runScheduleRemove}};

}  // namespace

base::Status runGenerate(Args args, Console& console) {
  return routeSubcommand("generate", "missing generate subcommand: use 'heatmap'", kGenerate, args,
                         console);
}

base::Status runSync(Args args, Console& console) {
  return routeSubcommand("sync", "missing sync subcommand: use 'github'", kSync, args, console);
}

base::Status runDaily(Args args, Console& console) {
  return routeSubcommand("run", "missing run subcommand: use 'daily'", kRun, args, console);
}

base::Status runSchedule(Args args, Console& console) {
  return routeSubcommand("schedule",
                         "missing schedule subcommand: use 'install', 'status', or 'remove'",
                         kSchedule, args, console);
}

}  // namespace cli
