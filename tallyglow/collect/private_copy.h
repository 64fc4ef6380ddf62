#pragma once
// A copy of a SQLite database and its rollback journal in a fresh private
// folder, removed again when the copy goes. Reading the copy can roll back a
// hot journal without touching the original files.

#include <string>

#include "base/error.h"

namespace collect {

class PrivateCopy {
 public:
  static base::Result<PrivateCopy> make(const std::string& databasePath);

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
