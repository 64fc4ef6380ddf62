#include "tests/support/test_env.h"

#include <unistd.h>

#include "tallyglow/export/machines.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/digest.h"
#include "base/files.h"

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyglow-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave unreadable directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : m_saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  applyTimeZone();
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
  if (!m_saved.contains(name)) {
    const char* old = std::getenv(name.c_str());
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  if (name == "TZ") applyTimeZone();
}

TempHome::TempHome(const std::string& tz) {
  m_env.set("HOME", m_dir.path());
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENCODE_DATA_DIR", "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME"}) {
    m_env.set(name, std::nullopt);
  }
  m_env.set("TZ", tz);
}

void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

void setModTime(const std::string& path, int64_t seconds, long nanos) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

base::ProcessResult runTallyglow(const std::vector<std::string>& args, const std::string& workingDir) {
  base::ProcessRequest request{TALLYGLOW_BINARY, args, workingDir, std::nullopt, ""};
  auto result = base::runProcess(request);
  if (!result) throw std::runtime_error(result.error().message());
  return *result;
}

base::ProcessResult runTallyglowWithInput(const std::vector<std::string>& args, const std::string& input) {
  base::ProcessRequest request{TALLYGLOW_BINARY, args, "", std::nullopt, input};
  auto result = base::runProcess(request);
  if (!result) throw std::runtime_error(result.error().message());
  return *result;
}

std::string queryRows(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    out = std::string("error: ") + sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) out += "|";
        const auto* text = sqlite3_column_text(stmt, i);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out += "\n";
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::string fileDigest(const std::string& path) { return base::sha1Hex(readText(path)); }

void applyTimeZone() { tzset(); }

}  // namespace testing_support

namespace testing_support {

std::string thisMachine() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return exporter::machineNameFromHost(host);
}

DatabaseHolder::DatabaseHolder(const std::string& path, const std::string& take, int milliseconds,
                               const std::string& release) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  m_pid = ::fork();
  if (m_pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, take.c_str(), nullptr, nullptr, nullptr);
    (void)::write(ready[1], "x", 1);
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    sqlite3_exec(db, release.c_str(), nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  if (!started) throw std::runtime_error("the holder of " + path + " did not start");
}

DatabaseHolder::~DatabaseHolder() {
  int status = 0;
  if (m_pid > 0) ::waitpid(m_pid, &status, 0);
}

}  // namespace testing_support
