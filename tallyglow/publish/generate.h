#pragma once
// Writes the two published artifacts, usage.json and heatmap.svg, for a
// window of local days ending today, from what the store already holds.

#include <cstdint>
#include <ostream>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace publish {

struct generateOptions {
  std::string DBPath;
  int64_t Days = 365;
  std::string OutputDir = "docs";
  base::Instant Now;
};

struct GeneratedFiles {
  std::string usageJSON;
  std::string heatmapSVG;
};

// Prints "generated: <path>" for each file written. The store is closed on
// every way out; files already written stay written.
base::Result<GeneratedFiles> generateArtifacts(const generateOptions& options, std::ostream& out);

}  // namespace publish
