#pragma once

#include <vector>

#include "tallyglow/cli/app.h"
#include "tallyglow/model/types.h"
#include "tallyglow/publish/sync.h"

namespace cli {

struct DailyOptions {
  publish::SyncOptions sync;
  std::vector<model::Provider> providers;
};

// "run daily": the sync options (defaults taken from "sync github") plus --provider.
base::Result<DailyOptions> parseDailyOptions(Args args, Console& console);

// Collect, print the summary lines, then sync. The first failure ends it and
// what was done stays done.
base::Status runDailyCommand(Args args, Console& console);
std::vector<OptionInfo> runDailyOptions();

}  // namespace cli
