#include "base/files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <cstring>

#include <mach-o/dyld.h>
#endif

#include "base/quote.h"

namespace base {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? std::string() : cleanPath(joined);
}

Result<std::string> relPath(std::string_view basePath, std::string_view targetPath) {
  std::string base = cleanPath(basePath);
  const std::string target = cleanPath(targetPath);
  if (target == base) return std::string(".");
  if (base == ".") base.clear();
  const auto cannot = [&] {
    return fail(fmt::format("Rel: can't make {} relative to {}", targetPath, basePath));
  };
  if ((!base.empty() && base[0] == '/') != (!target.empty() && target[0] == '/')) return cannot();
  const size_t bl = base.size(), tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    std::string rel = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') rel += "/..";
    }
    if (t0 != tl) rel += "/" + target.substr(t0);
    return rel;
  }
  return target.substr(t0);
}

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return fail(Error::fromErrno(errno, "getwd", "."));
    buffer.resize(buffer.size() * 2);
  }
  return joinPath({buffer.data(), path});
}

Result<std::string> executablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return fail("cannot find executable path");
  path.resize(std::strlen(path.c_str()));
  return absolutePath(path);
#else
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return fail(Error::fromErrno(errno, "readlink", "/proc/self/exe"));
  return absolutePath(std::string_view(buffer.data(), static_cast<size_t>(n)));
#endif
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

Result<std::string> homeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("$HOME is not defined");
  return std::string(home);
}

Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno(ENOTDIR, "mkdir", path));
  }
  const std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno(err, "mkdir", path));
  }
  return {};
}

namespace {

FileInfo fileInfoOf(const struct stat& st) {
  FileInfo info;
  info.sizeBytes = static_cast<int64_t>(st.st_size);
  info.modTime.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.modTime.nanos = static_cast<int32_t>(st.st_mtim.tv_nsec);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

}  // namespace

Result<FileInfo> statPath(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    return fail(Error::fromErrno(errno, followLinks ? "stat" : "lstat", path));
  }
  return fileInfoOf(st);
}

Result<FileInfo> statAt(int dirFd, const char* name, const std::string& path, bool followLinks) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(Error::fromErrno(errno, followLinks ? "stat" : "lstat", path));
  }
  return fileInfoOf(st);
}

Status checkInsideTree(const std::string& root, const std::string& path) {
  auto absoluteRoot = absolutePath(root);
  if (!absoluteRoot) return fail(absoluteRoot.error());
  auto absolute = absolutePath(path);
  if (!absolute) return fail(absolute.error());
  auto relative = relPath(*absoluteRoot, *absolute);
  if (!relative) return fail(relative.error());
  if (*relative == ".." || relative->starts_with("../")) {
    return failf("refuse to write {}: it is outside {}", quote(path), quote(root));
  }
  std::string walked = *absoluteRoot;
  std::string_view rest = *relative;
  while (!rest.empty() && rest != ".") {
    const size_t slash = rest.find('/');
    walked = joinPath({walked, rest.substr(0, slash)});
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    auto info = statPath(walked, false);
    if (!info) {
      if (info.error().isNotFound()) return {};
      return fail(info.error());
    }
    if (info->isSymlink) {
      return failf("refuse to write {}: {} is a symbolic link", quote(path), quote(walked));
    }
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open", path));
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::fromErrno(err, "read", path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<bool> pathExists(const std::string& path) {
  auto info = statPath(path);
  if (info) return true;
  if (info.error().isNotFound()) return false;
  return fail(info.error());
}

Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::fromErrno(errno, "open", path));
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(Error::fromErrno(err, "write", path));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(Error::fromErrno(errno, "close", path));
  return {};
}

std::string_view trimSpace(std::string_view text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string trimmedEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(trimSpace(value));
}

}  // namespace base
