#include "tallyglow/publish/sync.h"

#include <functional>
#include <optional>

#include "base/files.h"
#include "base/tree_files.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/export/usage_page.h"
#include "tallyglow/publish/git.h"
#include "tallyglow/publish/upstream.h"

namespace publish {
namespace {

constexpr std::string_view kMarkerStart = "<!-- tallyglow-sync:";
constexpr size_t kMaxReadmeBytes = 16 << 20;

// Stages the paths and commits when anything is staged, then pushes: a
// commit of an earlier run whose push failed goes out too. Returns whether
// a commit was made or anything was pushed.
base::Result<bool> commitAndPush(const std::string& dir, std::vector<std::string> paths,
                                 const std::vector<std::string>& removed, const std::string& message,
                                 const std::string& remote, const std::string& branch) {
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  if (auto added = gitRun(dir, add); !added) return base::fail(added.error());
  if (!removed.empty()) {
    std::vector<std::string> remove = {"rm", "--cached", "--ignore-unmatch", "--quiet", "--"};
    remove.insert(remove.end(), removed.begin(), removed.end());
    if (auto gone = gitRun(dir, remove); !gone) return base::fail(gone.error());
  }
  auto staged = gitHasStagedChanges(dir);
  if (!staged) return base::fail(staged.error());
  if (*staged) {
    if (auto committed = gitRun(dir, {"commit", "-m", message}); !committed) return base::fail(committed.error());
  }
  auto pushed = gitPush(dir, remote, branch);
  if (!pushed) return base::fail(pushed.error());
  return *staged || *pushed == PushResult::pushed;
}

std::string localDay(const base::Instant& now) { return base::dayKey(base::localDate(now.seconds)); }

// How often a push refused because another machine pushed first is tried
// again, each time after bringing that machine's commits in.
constexpr int kPushAttempts = 5;

// One repository's part of a sync: bring in upstream, write, commit, push,
// and on a refused push bring in and write again.
struct Publication {
  std::string dir;
  std::string remote;
  std::string givenBranch;
  const char* noBranchMessage;
  std::vector<std::string> paths;        // staged, relative to dir
  std::vector<std::string> removed;      // staged as removed when they are tracked
  std::vector<std::string> regenerated;  // of those, what write() makes whole
  std::vector<std::string> upstreamWins;  // what takes the upstream side in a conflict
  std::string message;
  // Writes the files; returns what else it wrote that is to be staged.
  std::function<base::Result<std::vector<std::string>>()> write;
};

// Returns the branch pushed, or nullopt when there was nothing to commit.
// Other machines' commits are brought in from the remote and branch the
// push goes to, when that branch is the one checked out.
base::Result<std::optional<std::string>> commitAndPublish(const Publication& p) {
  auto head = currentBranch(p.dir);
  if (!head) return base::fail(head.error());
  const std::string target = p.givenBranch.empty() ? *head : p.givenBranch;
  const bool meets = !head->empty() && *head == target;
  const auto bringIn = [&]() -> base::Status {
    if (!meets) return {};
    return bringInUpstream(p.dir, p.remote, target, p.regenerated, p.upstreamWins);
  };
  if (auto brought = bringIn(); !brought) return base::fail(brought.error());
  auto written = p.write();
  if (!written) return base::fail(written.error());
  if (target.empty()) return base::fail(p.noBranchMessage);
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> paths = p.paths;
    paths.insert(paths.end(), written->begin(), written->end());
    auto pushed = commitAndPush(p.dir, std::move(paths), p.removed, p.message, p.remote, target);
    if (pushed) return *pushed ? std::optional<std::string>(target) : std::nullopt;
    if (!meets || !isPushRejected(pushed.error())) return base::fail(pushed.error());
    if (attempt == kPushAttempts) {
      return base::failf("push to {}/{} was refused {} times because other machines kept pushing; run again later",
                         p.remote, target, kPushAttempts);
    }
    if (auto brought = bringIn(); !brought) return base::fail(brought.error());
    written = p.write();
    if (!written) return base::fail(written.error());
  }
}

}  // namespace

base::Status syncGitHub(const SyncOptions& options, std::ostream& out) {
  const GeneratedFiles files{base::joinPath({options.Generate.OutputDir, kUsageFile}),
                             base::joinPath({options.Generate.OutputDir, kHeatmapFile}),
                             exporter::machineFilePath(options.Generate.OutputDir, options.Generate.Machine)};
  // The clone may come from anyone: nothing is written through a link or
  // outside its work tree.
  for (const std::string* path : {&files.usageJSON, &files.heatmapSVG, &files.machineJSON}) {
    if (auto inside = base::checkInsideTree(options.RepoDir, *path); !inside) return inside;
  }
  auto relative = base::relPath(options.RepoDir, options.Generate.OutputDir);
  if (!relative) return base::wrapFail("resolve output dir relative path", relative.error());
  const std::string usage = base::joinPath({*relative, kUsageFile});
  const std::string heatmap = base::joinPath({*relative, kHeatmapFile});
  const std::string machine = exporter::machineFilePath(*relative, options.Generate.Machine);
  // A rename stages the old file's removal with the new one.
  std::vector<std::string> removed;
  if (!options.Generate.PreviousMachine.empty()) {
    removed.push_back(exporter::machineFilePath(*relative, options.Generate.PreviousMachine));
  }

  // The page is regenerated like the figures only where it is tallyglow's:
  // a page of the user's own is neither reset nor resolved in a conflict.
  const std::string page = base::joinPath({*relative, exporter::kPageFile});
  std::vector<std::string> regenerated = {usage, heatmap, machine};
  std::vector<std::string> upstreamWins = {usage, heatmap};
  if (options.Generate.Page != PageMode::never) {
    auto old = base::readInTree(options.RepoDir, page, exporter::kMaxMachineFileBytes);
    if ((!old && old.error().isNotFound()) || (old && exporter::isGeneratedPage(*old))) {
      regenerated.push_back(page);
      upstreamWins.push_back(page);
    }
  }

  // The figures are read once; a write after a refused push uses them again.
  auto rows = readWindowRows(options.Generate);
  if (!rows) return base::fail(rows.error());
  const Publication project{
      .dir = options.RepoDir,
      .remote = options.Remote,
      .givenBranch = options.Branch,
      .noBranchMessage = "could not determine current git branch",
      .paths = {usage, heatmap, machine},
      .removed = removed,
      .regenerated = regenerated,
      .upstreamWins = upstreamWins,
      .message = "Update token usage for " + localDay(options.Generate.Now),
      // Figures that did not change leave the files, and so the repository, as they were.
      .write = [&]() -> base::Result<std::vector<std::string>> {
        GenerateOptions generate = options.Generate;
        generate.TreeRoot = options.RepoDir;
        auto generated = writeArtifacts(generate, *rows, out, WhenUnchanged::keep);
        if (!generated) return base::fail(generated.error());
        if (generated->page.empty()) return std::vector<std::string>{};
        return std::vector<std::string>{page};
      }};
  auto pushed = commitAndPublish(project);
  if (!pushed) return base::fail(pushed.error());
  if (*pushed) {
    out << "synced " << *relative << " to " << options.Remote << "/" << **pushed << "\n";
  } else {
    out << "no export changes to sync\n";
  }
  if (options.ProfileRepoDir.empty()) return {};
  auto picture = base::readInTree(options.RepoDir, heatmap, exporter::kMaxMachineFileBytes);
  if (!picture) return base::wrapFail("read generated heatmap", picture.error());
  return syncProfileHeatmap(*picture, options, out);
}

base::Status syncProfileHeatmap(const std::string& heatmap, const SyncOptions& options, std::ostream& out) {
  const std::string asset = base::joinPath({options.ProfileRepoDir, options.ProfileAsset});
  const std::string readme = base::joinPath({options.ProfileRepoDir, "README.md"});
  for (const std::string& path : {asset, readme}) {
    if (auto inside = base::checkInsideTree(options.ProfileRepoDir, path); !inside) return inside;
  }

  const Publication profile{
      .dir = options.ProfileRepoDir,
      .remote = options.ProfileRemote,
      .givenBranch = options.ProfileBranch,
      .noBranchMessage = "could not determine current git branch for profile repo",
      .paths = {options.ProfileAsset, "README.md"},
      .removed = {},
      .regenerated = {options.ProfileAsset},
      // Two machines both move the README's time marker: the upstream side
      // wins, and the marker is set again with the picture.
      .upstreamWins = {options.ProfileAsset, "README.md"},
      .message = "Update profile heatmap for " + localDay(options.Generate.Now),
      .write = [&]() -> base::Result<std::vector<std::string>> {
        // The same picture again: the README's time marker alone is no reason for a commit.
        auto old = base::readInTree(options.ProfileRepoDir, options.ProfileAsset, exporter::kMaxMachineFileBytes);
        if (old && *old == heatmap) return std::vector<std::string>{};
        if (auto written = base::writeInTree(options.ProfileRepoDir, options.ProfileAsset, heatmap, 0644,
                                             base::Folders::mustExist);
            !written) {
          return base::wrapFail("write profile heatmap", written.error());
        }
        if (auto touched = touchProfileReadme(options.ProfileRepoDir, options.Generate.Now); !touched) {
          return base::fail(touched.error());
        }
        return std::vector<std::string>{};
      }};
  auto pushed = commitAndPublish(profile);
  if (!pushed) return base::fail(pushed.error());
  if (*pushed) {
    out << "synced " << options.ProfileAsset << " to " << options.ProfileRemote << "/" << **pushed << "\n";
  } else {
    out << "no profile heatmap changes to sync\n";
  }
  return {};
}

std::string withSyncMarker(std::string text, const std::string& marker) {
  const size_t start = text.find(kMarkerStart);
  if (start == std::string::npos) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text + "\n" + marker + "\n";
  }
  const size_t close = text.find("-->", start);
  if (close == std::string::npos) return text;
  return text.replace(start, close + 3 - start, marker);
}

base::Status touchProfileReadme(const std::string& profileDir, const base::Instant& now) {
  auto text = base::readInTree(profileDir, "README.md", kMaxReadmeBytes);
  if (!text) return base::wrapFail("read profile README", text.error());
  const std::string marker = "<!-- tallyglow-sync: " + base::localRFC3339(now.seconds) + " -->";
  if (auto written = base::writeInTree(profileDir, "README.md", withSyncMarker(std::move(*text), marker), 0644);
      !written) {
    return base::wrapFail("write profile README", written.error());
  }
  return {};
}

}  // namespace publish
