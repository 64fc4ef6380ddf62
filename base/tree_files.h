#pragma once
// Files of a work tree that others shape: a clone of a shared repository,
// where any commit pulled in may have put a symbolic link, a FIFO or a
// device where a file was. Every name below the root is opened without
// following links (relative to its directory's descriptor), and only
// regular files are read or written, so nothing reads or writes outside the
// tree, blocks, or reads without end.
//
//   auto text = base::readInTree(clone, "docs/machines/a.json", 16 << 20);
//   base::writeInTree(clone, "docs/usage.json", json, 0644);

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// The file's bytes, at most maxBytes of them (more is an error naming the
// file). A link, or anything but a regular file, at any step is an error.
Result<std::string> readInTree(const std::string& root, std::string_view relative, size_t maxBytes);

// Writes data whole; a new file gets the mode (umask applies). A link or a
// file that is not regular at any step is refused with a message naming it.
// Missing folders are made (0755) when asked, else an error.
enum class Folders { make, mustExist };
Status writeInTree(const std::string& root, std::string_view relative, std::string_view data, unsigned mode,
                   Folders folders = Folders::make);

// Removes a file of the tree (never through a link); one that is not there
// is no error.
Status removeInTree(const std::string& root, std::string_view relative);

// The names in a folder of the tree (no "." or ".."), sorted; a folder that
// is not there gives none, a link in its place is an error.
Result<std::vector<std::string>> listInTree(const std::string& root, std::string_view relative);

}  // namespace base
