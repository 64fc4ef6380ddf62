#include "tallyglow/collect/private_copy.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace collect {
namespace {

base::Status copyInto(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, error);
  if (error) return base::fail(base::Error::fromErrno(error.value(), "copy", from));
  return {};
}

}  // namespace

base::Result<PrivateCopy> PrivateCopy::make(const std::string& databasePath) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "tallyglow-copy.XXXXXX").string();
  if (error) pattern = "/tmp/tallyglow-copy.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return base::fail(base::Error::fromErrno(errno, "mkdtemp", pattern));
  PrivateCopy copy(pattern);
  if (auto done = copyInto(databasePath, copy.databasePath()); !done) return base::fail(done.error());
  if (auto done = copyInto(databasePath + "-journal", copy.databasePath() + "-journal"); !done) {
    return base::fail(done.error());
  }
  return copy;
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept : m_dir(std::exchange(other.m_dir, {})) {}

PrivateCopy::~PrivateCopy() {
  if (m_dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

}  // namespace collect
