#pragma once
// The discovery of JSONL files under an assistant's folders.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "tallyglow/collect/reading/tree_walk.h"

namespace collect {

// Every file under the roots whose extension is ".jsonl" in any letter case,
// once each, sorted by bytes. Symbolic links to directories are never
// followed; missing roots and roots that are not directories are skipped.
// Directories are listed on up to `jobs` threads (0: one per core, three at most).
base::Result<std::vector<FoundFile>> discoverJSONLFiles(const std::vector<std::string>& roots, int jobs = 0);

// How many such files there are now (0 when they cannot be listed).
int64_t countJSONLFiles(const std::vector<std::string>& roots);

}  // namespace collect
