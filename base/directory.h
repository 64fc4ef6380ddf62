#pragma once
// A directory held open, so that its entries are listed, opened and looked
// at by name instead of walking the whole path from the root each time.
//
//   auto dir = base::Directory::open(path);
//   auto entries = dir->entries();        // names, unsorted, without . and ..
//   auto sub = dir->openChild("name", path + "/name");
//   auto info = dir->stat("name", path + "/name");

#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace base {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // the entry itself: a link to a directory is not one
};

class Directory {
 public:
  // Opens a directory, following links in the path; "open <path>: reason".
  static Result<Directory> open(const std::string& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // Every entry but "." and ".."; "readdirent <path>: reason".
  Result<std::vector<DirectoryEntry>> entries();

  // The subdirectory `name`, never through a link; errors name `path`, the
  // child's full path, as "open <path>: reason".
  Result<Directory> openChild(const std::string& name, const std::string& path) const;

  // stat(2) of the entry `name` (following a link unless told not to);
  // errors name `path` as statPath's do.
  Result<FileInfo> stat(const std::string& name, const std::string& path, bool followLinks = true) const;

  // The file `name` opened with open(2)'s flags, never through a link; the
  // caller owns the descriptor. Errors keep errno, as "open <path>: reason".
  Result<int> openFile(const std::string& name, int flags, unsigned mode, const std::string& path) const;

  // Makes the subdirectory `name`; one that is there already is no error.
  Status makeChild(const std::string& name, unsigned mode, const std::string& path) const;

  // Removes the entry `name` (not a directory); one not there is no error.
  Status removeChild(const std::string& name, const std::string& path) const;

 private:
  Directory(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

  int m_fd = -1;
  std::string m_path;
  bool m_listed = false;
};

}  // namespace base
