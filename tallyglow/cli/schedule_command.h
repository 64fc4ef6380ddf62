#pragma once

#include "tallyglow/cli/app.h"
#include "tallyglow/schedule/schedule_options.h"

namespace cli {

// The "schedule install" option set: paths of the binary, the repository and
// the profile repository made absolute; --db and --output-dir kept as given.
base::Result<schedule::ScheduleInstallOptions> parseScheduleInstallOptions(Args args, Console& console);

base::Status runScheduleInstall(Args args, Console& console);
base::Status runScheduleStatus(Args args, Console& console);
base::Status runScheduleRemove(Args args, Console& console);
std::vector<OptionInfo> scheduleInstallOptions();
std::vector<OptionInfo> scheduleStatusOptions();

}  // namespace cli
