#pragma once
// The macOS launch agent: a property list under ~/Library/LaunchAgents,
// loaded with launchctl.

#include <string>
#include <string_view>
#include <vector>

#include "tallyglow/schedule/schedule_options.h"

namespace schedule {

// The property list, byte for byte as launchd expects it.
std::string buildLaunchAgentPlist(const ScheduleTrigger& trigger, const std::vector<std::string>& programArgs,
                                  const std::string& workingDir, const std::string& logDir);

}  // namespace schedule
