#include "tallyglow/publish/upstream.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/files.h"
#include "tallyglow/publish/git.h"

namespace publish {
namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

bool rebaseInProgress(const std::string& dir) {
  auto path = gitOutput(dir, {"rev-parse", "--git-path", "rebase-merge"});
  if (!path) return false;
  const std::string gitPath(base::trimSpace(*path));
  auto found = base::pathExists(gitPath.starts_with("/") ? gitPath : base::joinPath({dir, gitPath}));
  return found && *found;
}

// A rebase that cannot go on is undone, so the clone is as it was.
base::Status undoRebase(const std::string& dir, const base::Error& why) {
  if (!rebaseInProgress(dir)) return base::fail(why);
  if (auto aborted = gitRun(dir, {"rebase", "--abort"}); !aborted) {
    return base::failf("{}; undoing the rebase failed too, run \"git rebase --abort\" in {}: {}", why.message(),
                       dir, aborted.error().message());
  }
  return base::failf("{} (the rebase was undone)", why.message());
}

// A clone's history has far fewer local commits than this.
constexpr int kMaxRebaseSteps = 1000;

// Resolves the conflicts of the commit being replayed by taking the upstream
// side of regenerated files, then continues; repeats for each commit.
base::Status finishRebase(const std::string& dir, const std::vector<std::string>& upstreamWins) {
  for (int step = 0; step < kMaxRebaseSteps && rebaseInProgress(dir); ++step) {
    auto conflicted = gitOutput(dir, {"diff", "--name-only", "--diff-filter=U"});
    if (!conflicted) return undoRebase(dir, conflicted.error());
    for (const std::string& path : lines(*conflicted)) {
      if (std::find(upstreamWins.begin(), upstreamWins.end(), path) == upstreamWins.end()) {
        return undoRebase(dir, base::Error(fmt::format("bring in upstream changes: conflict in {}, which tallyglow "
                                                       "does not write; resolve it in {} and run again",
                                                       path, dir)));
      }
      // During a rebase "ours" is the upstream side.
      if (auto taken = gitRun(dir, {"checkout", "--ours", "--", path}); !taken) return undoRebase(dir, taken.error());
      if (auto added = gitRun(dir, {"add", "--", path}); !added) return undoRebase(dir, added.error());
    }
    auto staged = gitHasStagedChanges(dir);
    if (!staged) return undoRebase(dir, staged.error());
    // A commit that only touched regenerated files may have nothing left.
    auto next = *staged ? gitRun(dir, {"-c", "core.editor=true", "rebase", "--continue"})
                        : gitRun(dir, {"rebase", "--skip"});
    if (!next && !rebaseInProgress(dir)) return next;
  }
  if (rebaseInProgress(dir)) {
    return undoRebase(dir, base::Error(fmt::format("bring in upstream changes: the rebase did not end after {} steps",
                                                   kMaxRebaseSteps)));
  }
  return {};
}

}  // namespace

base::Result<std::string> currentBranch(const std::string& dir) {
  auto branch = gitOutput(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!branch) return std::string();  // detached: no branch
  return std::string(base::trimSpace(*branch));
}

base::Status bringInUpstream(const std::string& dir, const std::string& remote, const std::string& branch,
                             const std::vector<std::string>& regenerated,
                             const std::vector<std::string>& upstreamWins) {
  // The branch and remote the push goes to, nothing else.
  if (auto fetched = gitRun(dir, {"fetch", "--quiet", "--end-of-options", remote, "refs/heads/" + branch}); !fetched) {
    // A branch the remote does not have yet (the first push makes it).
    if (fetched.error().message().find("couldn't find remote ref") != std::string::npos) return {};
    return base::wrapFail("bring in upstream changes", fetched.error());
  }
  // Uncommitted regenerated files are made again after the rebase.
  std::vector<std::string> restore = {"ls-files", "--"};
  restore.insert(restore.end(), regenerated.begin(), regenerated.end());
  auto tracked = gitOutput(dir, restore);
  if (!tracked) return base::fail(tracked.error());
  const auto trackedPaths = lines(*tracked);
  if (!trackedPaths.empty()) {
    std::vector<std::string> checkout = {"checkout", "HEAD", "--"};
    checkout.insert(checkout.end(), trackedPaths.begin(), trackedPaths.end());
    if (auto restored = gitRun(dir, checkout); !restored) return restored;
  }
  // Untracked ones would stop the rebase where upstream has them.
  for (const std::string& path : regenerated) {
    if (std::find(trackedPaths.begin(), trackedPaths.end(), path) != trackedPaths.end()) continue;
    std::remove(base::joinPath({dir, path}).c_str());
  }
  if (gitRun(dir, {"rebase", "--autostash", "FETCH_HEAD"})) return {};
  if (!rebaseInProgress(dir)) {
    return base::failf("bring in upstream changes: git rebase could not start in {}", dir);
  }
  return finishRebase(dir, upstreamWins);
}

bool isPushRejected(const base::Error& error) {
  const std::string& text = error.message();
  return text.find("[rejected]") != std::string::npos || text.find("non-fast-forward") != std::string::npos ||
         text.find("fetch first") != std::string::npos ||
         // Two pushes at the same moment: the later one finds the branch moved under it.
         text.find("cannot lock ref") != std::string::npos;
}

}  // namespace publish
