#include "tallyglow/cli/app.h"
#include "tallyglow/cli/daily_command.h"
#include "tallyglow/cli/generate_command.h"
#include "tallyglow/cli/schedule_command.h"
#include "tallyglow/cli/sync_command.h"
#include "tallyglow/cli/subcommand.h"

// Routing of the publishing and scheduling groups.
namespace cli {
namespace {

constexpr Subcommand kGenerate[] = {{"heatmap", runGenerateHeatmap, generateHeatmapOptions}};
constexpr Subcommand kSync[] = {{"github", runSyncGitHub, syncGitHubOptions}};
constexpr Subcommand kRun[] = {{"daily", runDailyCommand, runDailyOptions}};
constexpr Subcommand kSchedule[] = {{"install", runScheduleInstall, scheduleInstallOptions},
                                    {"status", runScheduleStatus, scheduleStatusOptions},
                                    {"remove", runScheduleRemove}};

}  // namespace

std::span<const Subcommand> generateCommands() { return kGenerate; }
std::span<const Subcommand> syncCommands() { return kSync; }
std::span<const Subcommand> runCommands() { return kRun; }
std::span<const Subcommand> scheduleCommands() { return kSchedule; }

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
