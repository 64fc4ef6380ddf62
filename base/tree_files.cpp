#include "base/tree_files.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/quote.h"

namespace base {
namespace {

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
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
// right kind of file, or errno's word.
Error refusal(const char* doing, std::string_view relative, const std::string& walked, int err, int dirFd,
              const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return Error(fmt::format("refuse to {} {}: {} is a symbolic link", doing, quote(relative), quote(walked)));
    }
  }
  if (err == ENOTDIR || err == ENXIO || err == EISDIR) {
    return Error(fmt::format("refuse to {} {}: {} is not a regular file or folder", doing, quote(relative),
                             quote(walked)));
  }
  return Error::fromErrno(err, "open", walked);
}

// Opens the folders of `relative` but its last name, from root on, never
// through a link; with create, missing folders are made.
Result<Fd> openParent(const std::string& root, const std::vector<std::string_view>& parts, std::string_view relative,
                      const char* doing, bool create, std::string& walked) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(Error::fromErrno(errno, "open", root));
  walked = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    if (name == "..") return failf("refuse to {} {}: it leaves {}", doing, quote(relative), quote(root));
    walked = joinPath({walked, name});
    int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(Error::fromErrno(errno, "mkdir", walked));
      }
      fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A folder that is not there: the file named in full is what is missing.
    if (fd < 0 && errno == ENOENT) return fail(Error::fromErrno(ENOENT, "open", joinPath({root, relative})));
    if (fd < 0) return fail(refusal(doing, relative, walked, errno, dir.get(), name));
    dir = Fd(fd);
  }
  return dir;
}

}  // namespace

Result<std::string> readInTree(const std::string& root, std::string_view relative, size_t maxBytes) {
  const auto parts = components(relative);
  if (parts.empty()) return failf("refuse to read {}: no file named", quote(relative));
  std::string walked;
  auto dir = openParent(root, parts, relative, "read", false, walked);
  if (!dir) return fail(dir.error());
  const std::string name(parts.back());
  walked = joinPath({walked, name});
  // Not blocking: a FIFO put there must not hang the read.
  Fd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(refusal("read", relative, walked, errno, dir->get(), name));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat", walked));
  if (!S_ISREG(st.st_mode)) return fail(refusal("read", relative, walked, ENXIO, dir->get(), name));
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
  const auto parts = components(relative);
  if (parts.empty()) return failf("refuse to write {}: no file named", quote(relative));
  std::string walked;
  auto dir = openParent(root, parts, relative, "write", folders == Folders::make, walked);
  if (!dir) return fail(dir.error());
  const std::string name(parts.back());
  if (name == "..") return failf("refuse to write {}: it leaves {}", quote(relative), quote(root));
  walked = joinPath({walked, name});
  // Truncated only once it is known to be a regular file.
  Fd file(::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   static_cast<mode_t>(mode)));
  if (file.get() < 0) return fail(refusal("write", relative, walked, errno, dir->get(), name));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat", walked));
  if (!S_ISREG(st.st_mode)) return fail(refusal("write", relative, walked, ENXIO, dir->get(), name));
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
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(Error::fromErrno(errno, "remove", joinPath({walked, name})));
  }
  return {};
}

Result<std::vector<std::string>> listInTree(const std::string& root, std::string_view relative) {
  auto parts = components(relative);
  parts.emplace_back(".");  // the folder itself is the last step
  std::string walked;
  auto parent = openParent(root, parts, relative, "read", false, walked);
  if (!parent) {
    if (parent.error().isNotFound()) return std::vector<std::string>{};
    return fail(parent.error());
  }
  DIR* dir = ::fdopendir(parent->release());
  if (dir == nullptr) return fail(Error::fromErrno(errno, "open", walked));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(Error::fromErrno(err, "read", walked));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace base
