#pragma once
// Who holds a SQLite database's write lock: the process, asked of the
// kernel (the lock SQLite takes is a POSIX record lock), and its command
// line, so that a "database is locked" says whom to wait for.

#include <optional>
#include <string>

namespace store {

// "process 1234 (tallyglow collect)", or nullopt when no other process holds
// the write lock (or the system cannot say).
std::optional<std::string> writeLockHolder(const std::string& databasePath);

}  // namespace store
