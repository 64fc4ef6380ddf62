#include "tallyglow/collect/reading/discovery.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/collect/reading/jobs.h"

namespace collect {
namespace {

bool hasJSONLExtension(std::string_view path) {
  const std::string_view name = base::baseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot);
  if (extension.size() != 6) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".jsonl"[i]) return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<FoundFile>> discoverJSONLFiles(const std::vector<std::string>& roots, int jobs) {
  std::vector<FoundFile> found;
  std::vector<WalkRoot> walked;
  std::vector<std::string> walkedNames;  // as given, for the error
  std::optional<base::Error> rootFailure;
  for (const std::string& rawRoot : roots) {
    const std::string root(base::trimSpace(rawRoot));
    if (root.empty()) continue;
    auto info = base::statPath(root);
    if (!info) {
      if (info.error().isNotFound()) continue;
      rootFailure = base::wrapError(fmt::format("stat root {}", base::quote(root)), info.error());
      break;
    }
    if (!info->isDirectory) continue;
    // A root that is a link (to another disk, as dotfile managers make
    // them) is followed; links below it are not.
    auto dir = base::Directory::open(root);
    if (!dir) {
      rootFailure = base::wrapError(fmt::format("walk root {}", base::quote(root)), dir.error());
      break;
    }
    walked.push_back(WalkRoot{std::move(*dir), base::cleanPath(root)});
    walkedNames.push_back(root);
  }
  // Roots are looked at in order and the first failure stops them, so an
  // error under an earlier root comes first.
  WalkResult result = walkTrees(std::move(walked), hasJSONLExtension, jobs);
  if (result.FirstError) {
    return base::wrapFail(fmt::format("walk root {}", base::quote(walkedNames[result.FirstError->Root])),
                          result.FirstError->Error);
  }
  if (rootFailure) return base::fail(*rootFailure);
  for (FoundFile& file : result.Files) found.push_back(std::move(file));
  // Overlapping roots find a file more than once: it is kept once.
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.Path < b.Path; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const FoundFile& a, const FoundFile& b) { return a.Path == b.Path; }),
              found.end());
  return found;
}

void BackgroundDiscovery::start(int jobs) {
  // One thread asked for: the folders are listed in turn.
  if (m_listed || threadsForJobs(jobs) < 2) return;
  try {
    m_listed = std::async(std::launch::async, [this, jobs] { return discoverJSONLFiles(m_roots, jobs); });
  } catch (const std::system_error&) {
    // No thread to spare: take() lists them.
  }
}

base::Result<std::vector<FoundFile>> BackgroundDiscovery::take(int jobs) {
  if (!m_listed) return discoverJSONLFiles(m_roots, jobs);
  auto listed = m_listed->get();
  m_listed.reset();
  return listed;
}

int64_t countJSONLFiles(const std::vector<std::string>& roots) {
  auto found = discoverJSONLFiles(roots);
  if (!found) return 0;
  // Counted as collect reads them: a FIFO, socket, device or link named
  // like a transcript is passed over there, so it is not a file found here.
  return std::ranges::count_if(*found,
                               [](const FoundFile& file) { return file.Info && file.Info->isRegular; });
}

}  // namespace collect
