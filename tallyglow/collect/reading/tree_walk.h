#pragma once
// Walks directory trees on several threads and looks at every wanted file
// once, for discovery: listing thousands of directories is most of a warm
// collect, and two threads list them in about two thirds of the time.
//
//   std::vector<WalkRoot> roots;
//   roots.push_back({std::move(*dir), "/home/me/.claude/projects"});
//   WalkResult walked = walkTrees(std::move(roots), isTranscript, jobs);
//   if (walked.FirstError) ...  // the error a walk in name order meets first

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/directory.h"
#include "base/error.h"
#include "base/files.h"

namespace collect {

// A discovered file with what stat(2) said of it when it was found (through
// a link): the change test needs nothing more.
struct FoundFile {
  std::string Path;
  base::Result<base::FileInfo> Info;
};

// An open directory to walk and its clean path.
struct WalkRoot {
  base::Directory Dir;
  std::string Path;
};

struct WalkError {
  size_t Root = 0;  // the index of the root it was met under
  base::Error Error;
};

struct WalkResult {
  std::vector<FoundFile> Files;  // in no particular order
  // Of the directories that could not be opened or listed, the one a walk
  // of the roots in order, each directory's entries in name order, would
  // meet first.
  std::optional<WalkError> FirstError;
};

// Lists every directory under the roots, never entering a link, and looks
// at each entry that is no directory and whose name is wanted, on up to
// `jobs` threads, four at most (0: one per core, three at most). A
// directory that vanishes or turns into a link while the walk goes is
// passed over; a wanted file or a directory whose path is longer than the
// system opens is found with an ENAMETOOLONG error in place of its
// information, and not entered.
WalkResult walkTrees(std::vector<WalkRoot> roots, bool (*wanted)(std::string_view name), int jobs);

}  // namespace collect
