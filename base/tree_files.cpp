#include "base/tree_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/directory.h"
#include "base/files.h"
#include "base/quote.h"

namespace base {
namespace {

// A file's descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= relative.size();) {
    size_t slash = relative.find('/', at);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// Why a name could not be opened as what it should be: a link, or not the
// right kind of file, or the error itself.
Error refusal(const char* doing, std::string_view relative, const std::string& walked, const Error& error,
              const Directory& dir, const std::string& name) {
  if (auto own = dir.stat(name, walked, false); own && own->isSymlink) {
    return Error(fmt::format("refuse to {} {}: {} is a symbolic link", doing, quote(relative), quote(walked)));
  }
  const int err = error.errnum();
  if (err == ENOTDIR || err == ENXIO || err == EISDIR) {
    return Error(fmt::format("refuse to {} {}: {} is not a regular file or folder", doing, quote(relative),
                             quote(walked)));
  }
  return error;
}

// Opens the folders of `relative` but its last name, from root on, never
// through a link; with create, missing folders are made.
Result<Directory> openParent(const std::string& root, const std::vector<std::string_view>& parts,
                             std::string_view relative, const char* doing, bool create, std::string& walked) {
  auto dir = Directory::open(root);
  if (!dir) return fail(dir.error());
  walked = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    if (name == "..") return failf("refuse to {} {}: it leaves {}", doing, quote(relative), quote(root));
    walked = joinPath({walked, name});
    auto child = dir->openChild(name, walked);
    if (!child && child.error().errnum() == ENOENT && create) {
      if (auto made = dir->makeChild(name, 0755, walked); !made) return fail(made.error());
      child = dir->openChild(name, walked);
    }
    // A folder that is not there: the file named in full is what is missing.
    if (!child && child.error().errnum() == ENOENT) {
      return fail(Error::fromErrno(ENOENT, "open", joinPath({root, relative})));
    }
    if (!child) return fail(refusal(doing, relative, walked, child.error(), *dir, name));
    dir = std::move(child);
  }
  return dir;
}

// The last name of `relative`, opened with flags in its folder; a regular
// file only.
Result<int> openLast(const std::string& root, std::string_view relative, const char* doing, bool create, int flags,
                     unsigned mode, std::string& walked) {
  const auto parts = components(relative);
  if (parts.empty()) return failf("refuse to {} {}: no file named", doing, quote(relative));
  auto dir = openParent(root, parts, relative, doing, create, walked);
  if (!dir) return fail(dir.error());
  const std::string name(parts.back());
  if (name == "..") return failf("refuse to {} {}: it leaves {}", doing, quote(relative), quote(root));
  walked = joinPath({walked, name});
  // Not blocking: a FIFO put there must not hang the read or the write.
  auto opened = dir->openFile(name, flags | O_NONBLOCK, mode, walked);
  if (!opened) return fail(refusal(doing, relative, walked, opened.error(), *dir, name));
  Fd file(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat", walked));
  if (!S_ISREG(st.st_mode)) {
    return fail(refusal(doing, relative, walked, Error::fromErrno(ENXIO, "open", walked), *dir, name));
  }
  return file.release();
}

}  // namespace

Result<std::string> readInTree(const std::string& root, std::string_view relative, size_t maxBytes) {
  std::string walked;
  auto opened = openLast(root, relative, "read", false, O_RDONLY, 0, walked);
  if (!opened) return fail(opened.error());
  Fd file(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat", walked));
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    return failf("refuse to read {}: {} bytes, more than {}", quote(walked), st.st_size, maxBytes);
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno(errno, "read", walked));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (text.size() > maxBytes) return failf("refuse to read {}: more than {} bytes", quote(walked), maxBytes);
  }
  return text;
}

Status writeInTree(const std::string& root, std::string_view relative, std::string_view data, unsigned mode,
                   Folders folders) {
  std::string walked;
  // Truncated only once it is known to be a regular file.
  auto opened = openLast(root, relative, "write", folders == Folders::make, O_WRONLY | O_CREAT, mode, walked);
  if (!opened) return fail(opened.error());
  Fd file(*opened);
  if (::ftruncate(file.get(), 0) != 0) return fail(Error::fromErrno(errno, "truncate", walked));
  while (!data.empty()) {
    const ssize_t n = ::write(file.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno(errno, "write", walked));
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(file.release()) != 0) return fail(Error::fromErrno(errno, "close", walked));
  return {};
}

Status removeInTree(const std::string& root, std::string_view relative) {
  const auto parts = components(relative);
  if (parts.empty()) return failf("refuse to remove {}: no file named", quote(relative));
  std::string walked;
  auto dir = openParent(root, parts, relative, "remove", false, walked);
  if (!dir) return dir.error().isNotFound() ? Status{} : fail(dir.error());
  const std::string name(parts.back());
  return dir->removeChild(name, joinPath({walked, name}));
}

Result<std::vector<std::string>> listInTree(const std::string& root, std::string_view relative) {
  auto parts = components(relative);
  parts.emplace_back(".");  // the folder itself is the last step
  std::string walked;
  auto dir = openParent(root, parts, relative, "read", false, walked);
  if (!dir) {
    if (dir.error().isNotFound()) return std::vector<std::string>{};
    return fail(dir.error());
  }
  auto entries = dir->entries();
  if (!entries) return fail(entries.error());
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace base
