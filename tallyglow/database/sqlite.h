#pragma once
// A thin RAII layer over SQLite's C API.
//
//   auto db = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
//   auto stmt = db->prepare("SELECT path FROM file_states WHERE provider = ?");
//   stmt->bind(1, provider);
//   while (auto row = stmt->step(); row && *row) use(stmt->columnText(0));
//
//   auto tx = sqlite::Transaction::begin(*db);   // rolls back unless committed
//   ...; tx->commit();
//
// Errors carry SQLite's extended result code (see isBusy and friends) and
// its message, in plain words for the failures a user can act on: "database
// is locked", "disk full", "database is corrupt".
//
// Statements a connection runs again and again are prepared once and kept
// by the connection (cached); closing the connection finalises them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <variant>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

class Statement;

enum class OpenMode { readWriteCreate, readOnly };

// What kind of failure an error of this layer (or one it wraps) is.
bool isBusy(const base::Error& error);     // another connection holds the lock
bool isFull(const base::Error& error);     // the disk (or the quota) is full
bool isCorrupt(const base::Error& error);  // the file is damaged or no database

class Database {
 public:
  // Opens the file by its plain path: never as a URI, whatever it looks like.
  static base::Result<Database> open(const std::string& path, OpenMode mode);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  base::Status exec(const char* sql);
  // True while a transaction is open on this connection.
  bool inTransaction() const;
  base::Result<Statement> prepare(std::string_view sql);
  // The statement of this text, prepared on first use and kept until the
  // connection closes; reset and unbound each time it is handed out. The
  // text is known by its address: pass string literals or constants.
  base::Result<Statement*> cached(const char* sql);
  // Runs a statement without parameters that is run again and again (a
  // savepoint a file), parsed once.
  base::Status execCached(const char* sql);
  // The row id the last successful INSERT gave its last row.
  int64_t lastInsertRowID() const;
  // Prepares sql, binds the values in order and calls onRow for each row; the
  // first error (of SQLite or of onRow) ends it and is returned.
  using Value = std::variant<int64_t, std::string_view>;
  base::Status forEachRow(std::string_view sql, std::initializer_list<Value> values,
                          const std::function<base::Status(const Statement&)>& onRow);
  base::Status forEachRow(std::string_view sql, std::span<const Value> values,
                          const std::function<base::Status(const Statement&)>& onRow);
  // The first column of the first row as an integer; 0 when there is no row.
  base::Result<int64_t> queryInteger(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  void setBusyTimeout(int milliseconds);
  // Adds sat_sum(x), an aggregate like SUM over integers that stops at the
  // 64-bit limits instead of failing with "integer overflow"; NULLs are
  // skipped and no rows give 0.
  base::Status addSaturatingSum();
  // Adds name(text), a deterministic function of one text that SQL can call.
  base::Status addTextFunction(const char* name, int64_t (*function)(std::string_view));
  // Finalises the kept statements, then closes: the connection really ends
  // (statements left open would keep it alive as a zombie).
  void close();

  // How many transactions or savepoints were rolled back so far: a cache
  // of rows this connection wrote is stale once it changes.
  uint64_t rollbacks() const { return m_rollbacks; }

  base::Error lastError() const;

 private:
  friend class Transaction;
  explicit Database(sqlite3* db);
  sqlite3* m_db = nullptr;
  std::unique_ptr<std::unordered_map<const char*, Statement>> m_statements;
  uint64_t m_rollbacks = 0;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding is 1-based, reading columns 0-based. Texts are copied by SQLite.
  void bind(int index, int64_t value);
  void bind(int index, std::string_view value);
  void bind(int index, double value);
  void bindBlob(int index, std::string_view bytes);
  void bind(int, const char*) = delete;  // ambiguous between text and pointer
  void bind(int, bool) = delete;

  // True when a row is ready, false when the statement is done.
  base::Result<bool> step();
  // Runs a statement that returns no rows.
  base::Status run();
  void reset();

  int columnCount() const;
  bool columnIsNull(int column) const;
  bool columnIsInteger(int column) const;
  int64_t columnInt64(int column) const;
  std::string columnText(int column) const;
  std::string columnBlob(int column) const;
  // Valid until the next step, reset or destruction of the statement.
  std::string_view columnTextView(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
  sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
};

// A write transaction that rolls back unless committed. It takes the write
// lock at its start, so a busy timeout applies to the whole transaction.
// Begun inside another transaction it is a savepoint: committing releases
// it into the outer transaction, rolling back undoes only its own changes.
class Transaction {
 public:
  static base::Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  base::Status commit();

 private:
  Transaction(Database& db, bool nested) : m_db(&db), m_nested(nested) {}
  Database* m_db;
  bool m_nested;
};

}  // namespace sqlite
