#pragma once
// Builds a small OpenCode database for tests.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tallyglow/database/sqlite.h"

namespace testing_support {

class OpenCodeDB {
 public:
  explicit OpenCodeDB(const std::string& path) : m_db(openCreating(path)) {
    // A collect may be reading the database on another thread: wait for it.
    m_db.setBusyTimeout(10000);
    (void)m_db.exec(
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
        "data TEXT)");
  }

  void message(const std::string& id, const std::string& data) {
    auto stmt = m_db.prepare("INSERT INTO message (id, session_id, time_created, data) VALUES (?, 's', 0, ?)");
    stmt->bind(1, std::string_view(id));
    stmt->bind(2, std::string_view(data));
    check(stmt->run());
  }

  void part(const std::string& id, const std::string& messageID, int64_t time, const std::string& data,
            const std::string& session = "ses_1") {
    auto stmt = m_db.prepare(
        "INSERT INTO part (id, message_id, session_id, time_created, data) VALUES (?, ?, ?, ?, ?)");
    stmt->bind(1, std::string_view(id));
    stmt->bind(2, std::string_view(messageID));
    stmt->bind(3, std::string_view(session));
    stmt->bind(4, time);
    stmt->bind(5, std::string_view(data));
    check(stmt->run());
  }

  sqlite::Database& db() { return m_db; }

 private:
  static void check(const base::Status& done) {
    if (!done) throw std::runtime_error(done.error().message());
  }

  static sqlite::Database openCreating(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
  }

  sqlite::Database m_db;
};

inline std::string stepFinish(const std::string& tokens) {
  return R"({"type":"step-finish","tokens":)" + tokens + "}";
}

}  // namespace testing_support
