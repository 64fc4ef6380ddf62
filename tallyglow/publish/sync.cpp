#include "tallyglow/publish/sync.h"

#include "base/files.h"
#include "tallyglow/publish/git.h"

namespace publish {
namespace {

constexpr std::string_view kMarkerStart = "<!-- tallyglow-sync:";

// The given branch, or the clone's current one.
base::Result<std::string> branchOf(const std::string& dir, const std::string& given, const char* missingMessage) {
  if (!given.empty()) return given;
  auto current = gitOutput(dir, {"branch", "--show-current"});
  if (!current) return base::fail(current.error());
  std::string branch(base::trimSpace(*current));
  if (branch.empty()) return base::fail(missingMessage);
  return branch;
}

// Stages the paths, and commits and pushes when anything is staged.
// Returns whether a commit was pushed.
base::Result<bool> commitAndPush(const std::string& dir, const std::vector<std::string>& paths,
                                 const std::string& message, const std::string& remote, const std::string& branch) {
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), paths.begin(), paths.end());
  if (auto added = gitRun(dir, add); !added) return base::fail(added.error());
  auto staged = gitHasStagedChanges(dir);
  if (!staged) return base::fail(staged.error());
  if (!*staged) return false;
  if (auto committed = gitRun(dir, {"commit", "-m", message}); !committed) return base::fail(committed.error());
  if (auto pushed = gitRun(dir, {"push", "--end-of-options", remote, branch}); !pushed) {
    return base::fail(pushed.error());
  }
  return true;
}

std::string localDay(const base::Instant& now) { return base::dayKey(base::localDate(now.seconds)); }

}  // namespace

base::Status syncGitHub(const syncOptions& options, std::ostream& out) {
  // The clone may come from anyone: nothing is written through a link or
  // outside its work tree.
  for (const char* name : {"usage.json", "heatmap.svg"}) {
    const std::string path = base::joinPath({options.Generate.OutputDir, name});
    if (auto inside = base::checkInsideTree(options.RepoDir, path); !inside) return inside;
  }
  // Figures that did not change leave the files, and so the repository, as they were.
  auto generated = generateArtifacts(options.Generate, out, WhenUnchanged::keep);
  if (!generated) return base::fail(generated.error());
  auto branch = branchOf(options.RepoDir, options.Branch, "could not determine current git branch");
  if (!branch) return base::fail(branch.error());
  auto relative = base::relPath(options.RepoDir, options.Generate.OutputDir);
  if (!relative) return base::wrapFail("resolve output dir relative path", relative.error());

  auto pushed = commitAndPush(options.RepoDir,
                              {base::joinPath({*relative, "usage.json"}), base::joinPath({*relative, "heatmap.svg"})},
                              "Update token usage for " + localDay(options.Generate.Now), options.Remote, *branch);
  if (!pushed) return base::fail(pushed.error());
  if (*pushed) {
    out << "synced " << *relative << " to " << options.Remote << "/" << *branch << "\n";
  } else {
    out << "no export changes to sync\n";
  }
  if (options.ProfileRepoDir.empty()) return {};
  return syncProfileHeatmap(base::joinPath({options.Generate.OutputDir, "heatmap.svg"}), options, out);
}

base::Status syncProfileHeatmap(const std::string& heatmapPath, const syncOptions& options, std::ostream& out) {
  auto branch = branchOf(options.ProfileRepoDir, options.ProfileBranch,
                         "could not determine current git branch for profile repo");
  if (!branch) return base::fail(branch.error());
  const std::string asset = base::joinPath({options.ProfileRepoDir, options.ProfileAsset});
  const std::string readme = base::joinPath({options.ProfileRepoDir, "README.md"});
  for (const std::string& path : {asset, readme}) {
    if (auto inside = base::checkInsideTree(options.ProfileRepoDir, path); !inside) return inside;
  }
  auto heatmap = base::readFile(heatmapPath);
  if (!heatmap) return base::wrapFail("read generated heatmap", heatmap.error());
  // The same picture again: the README's time marker alone is no reason for a commit.
  if (auto old = base::readFile(asset); !old || *old != *heatmap) {
    if (auto written = base::writeFile(asset, *heatmap, 0644); !written) {
      return base::wrapFail("write profile heatmap", written.error());
    }
    if (auto touched = touchProfileReadme(options.ProfileRepoDir, options.Generate.Now); !touched) return touched;
  }

  auto pushed = commitAndPush(options.ProfileRepoDir, {options.ProfileAsset, "README.md"},
                              "Update profile heatmap for " + localDay(options.Generate.Now), options.ProfileRemote,
                              *branch);
  if (!pushed) return base::fail(pushed.error());
  if (*pushed) {
    out << "synced " << options.ProfileAsset << " to " << options.ProfileRemote << "/" << *branch << "\n";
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
  const std::string path = base::joinPath({profileDir, "README.md"});
  auto text = base::readFile(path);
  if (!text) return base::wrapFail("read profile README", text.error());
  const std::string marker = "<!-- tallyglow-sync: " + base::localRFC3339(now.seconds) + " -->";
  if (auto written = base::writeFile(path, withSyncMarker(std::move(*text), marker), 0644); !written) {
    return base::wrapFail("write profile README", written.error());
  }
  return {};
}

}  // namespace publish
