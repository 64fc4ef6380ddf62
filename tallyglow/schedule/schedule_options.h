#pragma once
// What a schedule runs and when: the options of "schedule install", the
// trigger, and the "run daily" command line the job starts.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/publish/defaults.h"

namespace schedule {

inline constexpr const char* kLaunchLabel = "com.tallyglow.daily-sync";

struct ScheduleInstallOptions {
  std::string Time = "00:05";
  int64_t Interval = 0;
  std::string BinaryPath;
  std::string RepoDir;
  std::string ProfileRepoDir;
  std::string DBPath;
  int64_t Days = publish::kWindowDays;
  std::string OutputDir = publish::kOutputDir;
  std::string Remote = publish::kRemote;
  std::string Branch;
  std::string ProfileRemote = publish::kRemote;
  std::string ProfileBranch;
  std::string ProfileAsset = publish::kProfileAsset;
  std::string Provider = "all";
  std::string Theme = publish::kTheme;  // forwarded only when not the default
  std::string Machine;          // forwarded only when given
};

// Every Interval seconds when above zero, else daily at Hour:Minute local time.
struct ScheduleTrigger {
  int Hour = 0;
  int Minute = 0;
  int64_t Interval = 0;
};

// "HH:MM" with decimal parts (a sign allowed); hour 0-23, minute 0-59.
base::Result<ScheduleTrigger> parseScheduleTime(std::string_view value);

// The next time the local clock shows hour:minute after `now` (seconds since 1970).
int64_t nextDailyRun(int hour, int minute, int64_t now);

// The "run daily" command line; time and interval are not forwarded, and the
// profile options only with a profile repository.
std::vector<std::string> launchAgentProgramArgs(const ScheduleInstallOptions& options);

// home/.tallyglow/logs and its two log files.
base::Result<std::string> scheduleLogDir();
std::string stdoutLogName();
std::string stderrLogName();

}  // namespace schedule
