#include "base/directory.h"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's own type; DT_UNKNOWN (some file systems) costs a look.
bool entryIsDirectory(int dirFd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

#ifdef __linux__
// getdents64 reads a whole buffer of entries per call, and needs neither the
// fstat nor the fcntl that fdopendir makes.
Status readEntries(int fd, const std::string& path, std::vector<DirectoryEntry>& out) {
  alignas(8) static thread_local char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(errno, "readdirent", path));
    }
    if (n == 0) return {};
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (isDotOrDotDot(entry->d_name)) continue;
      out.push_back({entry->d_name, entryIsDirectory(fd, entry->d_name, entry->d_type)});
    }
  }
}
#else
Status readEntries(int fd, const std::string& path, std::vector<DirectoryEntry>& out) {
  const int own = ::dup(fd);
  if (own < 0) return fail(Error::fromErrno(errno, "readdirent", path));
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int err = errno;
    ::close(own);
    return fail(Error::fromErrno(err, "readdirent", path));
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isDotOrDotDot(entry->d_name)) {
      out.push_back({entry->d_name, entryIsDirectory(fd, entry->d_name, entry->d_type)});
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(Error::fromErrno(err, "readdirent", path));
  return {};
}
#endif

}  // namespace

Result<Directory> Directory::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open", path));
  return Directory(fd, path);
}

Directory::Directory(Directory&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_listed(other.m_listed) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    m_listed = other.m_listed;
  }
  return *this;
}

Directory::~Directory() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<std::vector<DirectoryEntry>> Directory::entries() {
  // A second listing starts again from the first entry.
  if (m_listed && ::lseek(m_fd, 0, SEEK_SET) < 0) return fail(Error::fromErrno(errno, "readdirent", m_path));
  m_listed = true;
  std::vector<DirectoryEntry> out;
  if (auto read = readEntries(m_fd, m_path, out); !read) return fail(read.error());
  return out;
}

Result<Directory> Directory::openChild(const std::string& name, const std::string& path) const {
  const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open", path));
  return Directory(fd, path);
}

Result<int> Directory::openFile(const std::string& name, int flags, unsigned mode, const std::string& path) const {
  const int fd = ::openat(m_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::fromErrno(errno, "open", path));
  return fd;
}

Status Directory::makeChild(const std::string& name, unsigned mode, const std::string& path) const {
  if (::mkdirat(m_fd, name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(Error::fromErrno(errno, "mkdir", path));
  }
  return {};
}

Status Directory::removeChild(const std::string& name, const std::string& path) const {
  if (::unlinkat(m_fd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(Error::fromErrno(errno, "remove", path));
  return {};
}

Result<FileInfo> Directory::stat(const std::string& name, const std::string& path, bool followLinks) const {
  return statAt(m_fd, name.c_str(), path, followLinks);
}

}  // namespace base
