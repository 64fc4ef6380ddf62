#pragma once
// What every assistant's folder provides: one entry of the table of
// assistants (see collect/scan/assistants.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/environment.h"
#include "tallyglow/collect/reading/scan_types.h"
#include "tallyglow/model/check.h"
#include "tallyglow/model/types.h"

namespace collect {

// Where an assistant's data lies: the folders of its transcripts, or its one database.
using Places = std::vector<std::string>;

struct Assistant {
  model::Provider Name;  // one of model::kAssistants
  // Where its data lies under this environment.
  base::Result<Places> (*locate)(const Environment& env);
  // Its reader of the data at those places.
  std::unique_ptr<Scanner> (*makeScanner)(const Places& places);
  // How many sources lie there now (for doctor).
  int64_t (*countSources)(const Places& places);
  // Doctor's checks that only this assistant has (none: nullptr).
  std::vector<model::Check> (*ownChecks)(const Environment& env, const Places& places);
};

}  // namespace collect
