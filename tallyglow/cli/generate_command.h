#pragma once

#include "tallyglow/cli/app.h"
#include "tallyglow/publish/generate.h"

namespace cli {

// The "generate heatmap" option set; "--days must be positive".
base::Result<publish::GenerateOptions> parseGenerateOptions(Args args, Console& console);

base::Status runGenerateHeatmap(Args args, Console& console);
std::vector<OptionInfo> generateHeatmapOptions();

}  // namespace cli
