#pragma once
// The per-user scheduler that starts "tallyglow run daily": a launchd agent
// on macOS, a systemd user timer on Linux. TALLYGLOW_SCHEDULER ("launchd" or
// "systemd") picks one regardless of the platform.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tallyglow/schedule/schedule_options.h"

namespace schedule {

struct ScheduleStatus {
  std::string path;    // the file that defines the schedule
  bool loaded = false;  // the scheduler has it active
  std::string output;  // what the scheduler's tool said, unchanged
  // When the job runs next (seconds since 1970), where the scheduler says or
  // the schedule alone tells it (a daily time); nullopt otherwise.
  std::optional<int64_t> nextRun = std::nullopt;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // The word before the file path in status output ("plist", "unit").
  virtual std::string fileLabel() const = 0;

  // Writes the job's file(s) and (re)loads them; returns the path to report.
  virtual base::Result<std::string> install(const ScheduleTrigger& trigger, const std::vector<std::string>& programArgs,
                                            const std::string& workingDir) = 0;

  // nullopt when no schedule is installed.
  virtual base::Result<std::optional<ScheduleStatus>> status() = 0;

  // Unloads and deletes; the removed path, or nullopt when nothing was installed.
  virtual base::Result<std::optional<std::string>> remove() = 0;
};

// Each runs its tool (launchctl, systemctl) through `run`.
std::unique_ptr<Scheduler> makeLaunchdScheduler(std::string home, base::ProcessRunner run = base::runProcess);
std::unique_ptr<Scheduler> makeSystemdScheduler(std::string home, base::ProcessRunner run = base::runProcess);

// The backend for this platform or TALLYGLOW_SCHEDULER.
base::Result<std::unique_ptr<Scheduler>> makeScheduler();

}  // namespace schedule
