#pragma once
// A copy of a SQLite database and its rollback journal in a fresh private
// folder, removed again when the copy goes. Reading the copy can roll back a
// hot journal without touching the original files.

#include <functional>
#include <string>

#include "base/error.h"

namespace collect {

class PrivateCopy {
 public:
  // A database whose files change while they are copied (its writer is at
  // work) is copied again until a copy saw no change; `afterCopy` runs after
  // each copy (tests change the files there).
  static base::Result<PrivateCopy> make(const std::string& databasePath,
                                        const std::function<void()>& afterCopy = {});

  PrivateCopy(PrivateCopy&& other) noexcept;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  ~PrivateCopy();

  std::string databasePath() const { return m_dir + "/copy.db"; }

 private:
  explicit PrivateCopy(std::string dir) : m_dir(std::move(dir)) {}
  std::string m_dir;
};

}  // namespace collect
