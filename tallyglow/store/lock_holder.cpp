#include "tallyglow/store/lock_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.h"

namespace store {
namespace {

// Where SQLite takes its write locks: in WAL mode one byte of the shared
// memory file, in rollback mode the reserved and pending bytes of the
// database file itself.
constexpr off_t kWalWriteLock = 120;
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;

std::optional<pid_t> lockingProcess(const std::string& path, off_t start) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  const int rc = ::fcntl(fd, F_GETLK, &lock);
  ::close(fd);
  if (rc != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return std::nullopt;
  return lock.l_pid;
}

std::string commandLine(pid_t pid) {
  auto text = base::readFile(fmt::format("/proc/{}/cmdline", pid));
  if (!text) return {};
  std::string line;
  for (char c : *text) line += c == '\0' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The program's own name, not where it lies.
  const size_t space = line.find(' ');
  const size_t slash = line.rfind('/', space);
  if (slash != std::string::npos) line.erase(0, slash + 1);
  return line;
}

}  // namespace

std::optional<std::string> writeLockHolder(const std::string& databasePath) {
  std::optional<pid_t> pid = lockingProcess(databasePath + "-shm", kWalWriteLock);
  if (!pid) pid = lockingProcess(databasePath, kReservedByte);
  if (!pid) pid = lockingProcess(databasePath, kPendingByte);
  if (!pid) return std::nullopt;
  const std::string command = commandLine(*pid);
  return command.empty() ? fmt::format("process {}", *pid) : fmt::format("process {} ({})", *pid, command);
}

}  // namespace store
