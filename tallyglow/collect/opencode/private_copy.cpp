#include "tallyglow/collect/opencode/private_copy.h"

#include <stdlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <utility>

namespace collect {
namespace {

base::Status copyInto(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return base::fail(base::Error::fromErrno(error.value(), "copy", from));
  return {};
}

// Size and time of the database and its journal: what tells that OpenCode
// wrote while they were copied.
std::string stateOf(const std::string& databasePath) {
  std::string state;
  for (const std::string& path : {databasePath, databasePath + "-journal"}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      state += "-|";
      continue;
    }
    state += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + "|";
  }
  return state;
}

constexpr int kCopyAttempts = 20;
constexpr auto kBetweenAttempts = std::chrono::milliseconds(50);

}  // namespace

base::Result<PrivateCopy> PrivateCopy::make(const std::string& databasePath, const std::function<void()>& afterCopy) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "tallyglow-copy.XXXXXX").string();
  if (error) pattern = "/tmp/tallyglow-copy.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return base::fail(base::Error::fromErrno(errno, "mkdtemp", pattern));
  PrivateCopy copy(pattern);
  // A journal being written while it is copied makes a copy that is neither
  // before nor after the write: copied again until nothing moved meanwhile.
  for (int attempt = 1;; ++attempt) {
    const std::string before = stateOf(databasePath);
    if (auto done = copyInto(databasePath, copy.databasePath()); !done) return base::fail(done.error());
    if (auto done = copyInto(databasePath + "-journal", copy.databasePath() + "-journal"); !done) {
      if (!done.error().isNotFound()) return base::fail(done.error());
      std::filesystem::remove(copy.databasePath() + "-journal");  // the write ended: no journal
    }
    if (afterCopy) afterCopy();
    if (stateOf(databasePath) == before) return copy;
    if (attempt == kCopyAttempts) {
      return base::failf("copy {}: it kept changing while it was copied", databasePath);
    }
    std::this_thread::sleep_for(kBetweenAttempts);
  }
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept : m_dir(std::exchange(other.m_dir, {})) {}

PrivateCopy::~PrivateCopy() {
  if (m_dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

}  // namespace collect
