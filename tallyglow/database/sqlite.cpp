#include "tallyglow/database/sqlite.h"

#include <mutex>
#include <utility>

#include <sqlite3.h>

#include "base/saturating.h"

namespace sqlite {
namespace {

// Set once, before SQLite starts: no URI file names, and no global
// statistics of its memory, which take a process-wide lock on every
// allocation (the store allocates for every event it writes).
void configureOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_URI, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

// SQLite's message, in plain words where its own are not ("database or
// disk is full", "database disk image is malformed").
base::Error errorOf(int code, const char* message) {
  switch (code & 0xff) {
    case SQLITE_FULL: return base::Error::withCode("disk full", code);
    case SQLITE_CORRUPT: return base::Error::withCode("database is corrupt", code);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return base::Error::withCode("database is locked", code);
    default: return base::Error::withCode(message, code);
  }
}

base::Error errorOf(sqlite3* db) { return errorOf(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

int primaryCode(const base::Error& error) { return error.code() & 0xff; }

}  // namespace

bool isBusy(const base::Error& error) {
  return primaryCode(error) == SQLITE_BUSY || primaryCode(error) == SQLITE_LOCKED;
}

bool isFull(const base::Error& error) { return primaryCode(error) == SQLITE_FULL; }

bool isCorrupt(const base::Error& error) {
  return primaryCode(error) == SQLITE_CORRUPT || primaryCode(error) == SQLITE_NOTADB;
}

base::Result<Database> Database::open(const std::string& path, OpenMode mode) {
  configureOnce();
  // A connection is used by one thread at a time (each reader of a database
  // opens its own), so SQLite need not lock it on every call.
  const int flags = (mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error error = db != nullptr ? errorOf(db) : errorOf(rc, sqlite3_errstr(rc));
    sqlite3_close(db);
    return base::fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(sqlite3* db)
    : m_db(db), m_statements(std::make_unique<std::unordered_map<const char*, Statement>>()) {}

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statements(std::move(other.m_statements)),
      m_rollbacks(other.m_rollbacks) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    m_db = std::exchange(other.m_db, nullptr);
    m_statements = std::move(other.m_statements);
    m_rollbacks = other.m_rollbacks;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  if (m_statements) m_statements->clear();
  if (m_db != nullptr) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

base::Error Database::lastError() const { return errorOf(m_db); }

base::Result<Statement*> Database::cached(const char* sql) {
  auto found = m_statements->find(sql);
  if (found == m_statements->end()) {
    auto prepared = prepare(sql);
    if (!prepared) return base::fail(prepared.error());
    found = m_statements->emplace(sql, std::move(*prepared)).first;
  } else {
    found->second.reset();
  }
  return &found->second;
}

base::Status Database::exec(const char* sql) {
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return base::fail(lastError());
  return {};
}

base::Status Database::execCached(const char* sql) {
  auto stmt = cached(sql);
  if (!stmt) return base::fail(stmt.error());
  auto done = (*stmt)->run();
  (*stmt)->reset();
  return done;
}

base::Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return base::fail(lastError());
  }
  return Statement(stmt, m_db);
}

base::Status Database::forEachRow(std::string_view sql, std::initializer_list<Value> values,
                                  const std::function<base::Status(const Statement&)>& onRow) {
  return forEachRow(sql, std::span<const Value>(values.begin(), values.size()), onRow);
}

base::Status Database::forEachRow(std::string_view sql, std::span<const Value> values,
                                  const std::function<base::Status(const Statement&)>& onRow) {
  auto stmt = prepare(sql);
  if (!stmt) return base::fail(stmt.error());
  int index = 1;
  for (const Value& value : values) {
    std::visit([&](auto v) { stmt->bind(index, v); }, value);
    ++index;
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) return base::fail(row.error());
    if (!*row) return {};
    if (auto done = onRow(*stmt); !done) return done;
  }
}

base::Result<int64_t> Database::queryInteger(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return base::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return base::fail(row.error());
  return *row ? stmt->columnInt64(0) : 0;
}

int64_t Database::changes() const { return sqlite3_changes64(m_db); }

int64_t Database::lastInsertRowID() const { return sqlite3_last_insert_rowid(m_db); }

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(m_db, milliseconds); }

namespace {

void saturatingSumStep(sqlite3_context* context, int, sqlite3_value** values) {
  auto* sum = static_cast<int64_t*>(sqlite3_aggregate_context(context, sizeof(int64_t)));
  if (sum == nullptr || sqlite3_value_type(values[0]) == SQLITE_NULL) return;
  *sum = base::saturatingAdd(*sum, sqlite3_value_int64(values[0]));
}

void saturatingSumFinal(sqlite3_context* context) {
  auto* sum = static_cast<int64_t*>(sqlite3_aggregate_context(context, 0));
  sqlite3_result_int64(context, sum == nullptr ? 0 : *sum);
}

void textFunction(sqlite3_context* context, int, sqlite3_value** values) {
  auto function = reinterpret_cast<int64_t (*)(std::string_view)>(sqlite3_user_data(context));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const auto size = static_cast<size_t>(sqlite3_value_bytes(values[0]));
  sqlite3_result_int64(context, function(std::string_view(text, size)));
}

}  // namespace

base::Status Database::addTextFunction(const char* name, int64_t (*function)(std::string_view)) {
  if (sqlite3_create_function_v2(m_db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 reinterpret_cast<void*>(function), textFunction, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    return base::fail(lastError());
  }
  return {};
}

base::Status Database::addSaturatingSum() {
  if (sqlite3_create_function_v2(m_db, "sat_sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 nullptr, saturatingSumStep, saturatingSumFinal,
                                 nullptr) != SQLITE_OK) {
    return base::fail(lastError());
  }
  return {};
}

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(other.m_db) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(m_stmt);
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_db = other.m_db;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }

void Statement::bind(int index, std::string_view value) {
  sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

base::Result<bool> Statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(errorOf(m_db));
}

base::Status Statement::run() {
  auto stepped = step();
  while (stepped && *stepped) stepped = step();
  if (!stepped) return base::fail(stepped.error());
  return {};
}

void Statement::reset() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }

bool Statement::columnIsNull(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool Statement::columnIsInteger(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Statement::columnText(int column) const { return std::string(columnTextView(column)); }

std::string Statement::columnBlob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string_view Statement::columnTextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

base::Result<Transaction> Transaction::begin(Database& db) {
  const bool nested = db.inTransaction();
  // Begun once a file: parsed once.
  if (auto begun = db.execCached(nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE"); !begun) {
    return base::fail(begun.error());
  }
  return Transaction(db, nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_nested(other.m_nested) {}

Transaction::~Transaction() {
  if (m_db == nullptr) return;
  ++m_db->m_rollbacks;
  if (m_nested) {
    (void)m_db->execCached("ROLLBACK TO nested");
    (void)m_db->execCached("RELEASE nested");
  } else {
    (void)m_db->execCached("ROLLBACK");
  }
}

base::Status Transaction::commit() {
  auto committed = m_db->execCached(m_nested ? "RELEASE nested" : "COMMIT");
  if (committed) m_db = nullptr;
  return committed;
}

}  // namespace sqlite
