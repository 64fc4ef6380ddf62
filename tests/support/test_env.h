#pragma once
// Helpers for tests that touch the disk, the environment or the binary.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace testing_support {

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Sets (or with nullopt unsets) environment variables, restoring them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A temporary HOME with every variable that would point collection elsewhere
// unset, and the local zone set to tz.
class TempHome {
 public:
  explicit TempHome(const std::string& tz = "UTC");
  const std::string& home() const { return m_dir.path(); }
  std::string operator/(const std::string& relative) const { return m_dir / relative; }
  ScopedEnv& env() { return m_env; }

 private:
  TempDir m_dir;
  ScopedEnv m_env;
};

// Writes text to path, creating parent directories.
void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
// Sets a file's modification time (nanoseconds since the epoch).
void setModTime(const std::string& path, int64_t seconds, long nanos);

// Runs the built tallyglow binary with the current environment.
base::ProcessResult runTallyglow(const std::vector<std::string>& args, const std::string& workingDir = "");
// The same with text on its standard input.
base::ProcessResult runTallyglowWithInput(const std::vector<std::string>& args, const std::string& input);

// Rows of a query against a SQLite file, one line per row, columns joined by "|".
std::string queryRows(const std::string& dbPath, const std::string& sql);

// SHA-1 of a file's bytes, to show that a file stayed unchanged.
std::string fileDigest(const std::string& path);

// This host's machine name, as the binary chooses it without --machine.
std::string thisMachine();

// Applies the process's TZ setting to the C library's local-time functions.
void applyTimeZone();

// Another process holding a SQLite database: it runs `take` (which takes a
// lock), and once it has, the constructor returns; after `milliseconds` it
// runs `release` and ends. Destroying the holder waits for it.
class DatabaseHolder {
 public:
  DatabaseHolder(const std::string& path, const std::string& take, int milliseconds, const std::string& release);
  ~DatabaseHolder();
  DatabaseHolder(const DatabaseHolder&) = delete;
  DatabaseHolder& operator=(const DatabaseHolder&) = delete;
  int pid() const { return m_pid; }

 private:
  int m_pid = -1;
};

}  // namespace testing_support
