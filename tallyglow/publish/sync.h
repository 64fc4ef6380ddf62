#pragma once
// Publishing: regenerate the artifacts inside the project clone, commit and
// push them when they changed, then copy the heatmap into the profile clone,
// refresh its README marker, and commit and push that too.

#include <ostream>
#include <string>

#include "base/error.h"
#include "tallyglow/publish/defaults.h"
#include "tallyglow/publish/generate.h"

namespace publish {

struct SyncOptions {
  GenerateOptions Generate;
  std::string RepoDir = ".";
  std::string Remote = kRemote;
  std::string Branch;  // empty: the clone's current branch
  std::string ProfileRepoDir;  // empty: no profile step
  std::string ProfileRemote = kRemote;
  std::string ProfileBranch;
  std::string ProfileAsset = kProfileAsset;
};

base::Status syncGitHub(const SyncOptions& options, std::ostream& out);

// Puts the heatmap (its SVG text) into the profile clone.
base::Status syncProfileHeatmap(const std::string& heatmap, const SyncOptions& options, std::ostream& out);

// Replaces the "<!-- tallyglow-sync: ... -->" marker in README.md, or appends
// one after an empty line when there is none.
base::Status touchProfileReadme(const std::string& profileDir, const base::Instant& now);

// The README text with the marker placed or refreshed.
std::string withSyncMarker(std::string text, const std::string& marker);

}  // namespace publish
