#pragma once
// The discovery of JSONL files under an assistant's folders.

#include <future>
#include <optional>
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

// The files discoverJSONLFiles finds, listed on threads of their own from
// start() on, so that one assistant's folders are listed while the
// assistants before it are scanned. take() waits for them; without a
// start(), or where no thread could be had, it lists them then.
class BackgroundDiscovery {
 public:
  explicit BackgroundDiscovery(std::vector<std::string> roots) : m_roots(std::move(roots)) {}
  // Its thread reads the roots where they are.
  BackgroundDiscovery(const BackgroundDiscovery&) = delete;
  BackgroundDiscovery& operator=(const BackgroundDiscovery&) = delete;
  void start(int jobs);
  base::Result<std::vector<FoundFile>> take(int jobs);

 private:
  std::vector<std::string> m_roots;
  std::optional<std::future<base::Result<std::vector<FoundFile>>>> m_listed;
};

// How many such files there are now (0 when they cannot be listed).
int64_t countJSONLFiles(const std::vector<std::string>& roots);

}  // namespace collect
