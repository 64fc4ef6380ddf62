#pragma once
// The Linux schedule: a systemd user service that runs the job once and a
// timer that starts it daily (catching up a missed run) or every N seconds,
// under $XDG_CONFIG_HOME/systemd/user, managed with systemctl --user.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tallyglow/schedule/schedule_options.h"

namespace schedule {

// Where a word stands in ExecStart=: systemd expands variables in the
// arguments but not in the program path.
enum class ExecWord { program, argument };

// One ExecStart= word in systemd's quoting: double quotes, backslash escapes,
// "%%" for a percent sign and, in arguments, "$$" for a dollar sign, so it
// reaches the program unchanged.
std::string systemdQuote(std::string_view word, ExecWord kind);

base::Result<std::string> buildSystemdService(const std::vector<std::string>& programArgs,
                                              const std::string& workingDir, const std::string& logDir);
std::string buildSystemdTimer(const ScheduleTrigger& trigger);

}  // namespace schedule
