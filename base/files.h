#pragma once
// Paths, the home directory and whole-file writes.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace base {

// Lexical cleaning: no doubled or trailing separators, "." and ".." resolved
// lexically, "." for an empty result.
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> elements);

// The lexical path from base to target ("." when they are the same); an
// error when one is absolute and the other not, or base climbs out with "..".
Result<std::string> relPath(std::string_view base, std::string_view target);

// The path joined to the working directory when relative, then cleaned.
Result<std::string> absolutePath(std::string_view path);

// The running program's own file, as the platform reports it.
Result<std::string> executablePath();

std::string_view baseName(std::string_view path);
std::string dirName(std::string_view path);

// The HOME environment variable; an error when it is unset or empty.
Result<std::string> homeDir();

// Creates the directory and missing parents with the given mode (umask applies).
Status makeDirs(const std::string& path, unsigned mode);

struct FileInfo {
  int64_t sizeBytes = 0;
  Instant modTime;
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;  // only ever true without following links
  // Which file it is: the same pair is the same file, whatever its name now.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// stat(2) or lstat(2); errors in the "stat path: reason" form.
Result<FileInfo> statPath(const std::string& path, bool followLinks = true);

// The same for the entry `name` of the open directory dirFd, without walking
// the whole path again; errors name `path`, the entry's full path.
Result<FileInfo> statAt(int dirFd, const char* name, const std::string& path, bool followLinks = true);

// Refuses a path that a clone from anyone could turn against its user:
// one outside root (lexically), or one that passes through or is a
// symbolic link below root. Paths that do not exist yet are fine.
Status checkInsideTree(const std::string& root, const std::string& path);

// Reads a whole file; errors in the "open path: reason" form.
Result<std::string> readFile(const std::string& path);

// Whether the path exists; failures other than "not found" are errors.
Result<bool> pathExists(const std::string& path);

// Writes data whole: a new file gets the mode (umask applies), an old one is truncated.
Status writeFile(const std::string& path, std::string_view data, unsigned mode);

// Environment value trimmed of white space; empty when unset.
std::string trimmedEnv(const char* name);

std::string_view trimSpace(std::string_view text);
// A view into a temporary string would dangle once the statement ends.
std::string_view trimSpace(std::string&& text) = delete;
inline std::string_view trimSpace(const char* text) { return trimSpace(std::string_view(text)); }

}  // namespace base
