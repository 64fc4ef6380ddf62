#include "tallyglow/collect/opencode/opencode_reader.h"

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/collect/reading/json_values.h"
#include "tallyglow/collect/reading/events.h"
#include "tallyglow/collect/reading/line_filter.h"
#include "tallyglow/collect/opencode/opencode_records.h"
#include "tallyglow/collect/opencode/private_copy.h"
#include "tallyglow/database/sqlite.h"

namespace collect {
namespace {

// How long a read waits for OpenCode's own write to end.
constexpr int kOpenCodeBusyMs = 10000;

// Only "step-finish" parts count; most parts are text and tool output.
const WordFilter kStepFinish({"step-finish"});

// The word filter as an SQL function: SQLite then sorts only the few parts
// that can be step-finish parts instead of every part with its JSON, and
// the test runs at memory speed (SQLite's instr compares byte by byte).
int64_t mayBeStepFinish(std::string_view partData) { return kStepFinish.mayHold(partData) ? 1 : 0; }
constexpr const char* kMayBeStepFinish = "may_be_step_finish";

// ?1 = 1 reads every part: the reference parse the tests hold the shortcut to.
// {0} and {1}: the session's directory (the project), where the database
// has sessions that keep one.
constexpr const char* kPartsQuery =
    "SELECT part.id, part.session_id, part.time_created, message.data, part.data, {0} "
    "FROM part JOIN message ON message.id = part.message_id{1} "
    "WHERE ?1 = 1 OR may_be_step_finish(part.data) "
    "ORDER BY part.time_created ASC, part.id ASC";
constexpr const char* kSessionDirectory = "session.directory";
constexpr const char* kJoinSession = " LEFT JOIN session ON session.id = part.session_id";

// Only real tables are read: a view of the same name could run for ever.
constexpr const char* kTableShape =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?), "
    "(SELECT COUNT(*) FROM pragma_table_info(?) WHERE name IN ({}))";
struct ExpectedTable {
  const char* name;
  const char* columns;
  int count;
};
constexpr ExpectedTable kExpectedTables[] = {
    {"part", "'id', 'session_id', 'message_id', 'time_created', 'data'", 5},
    {"message", "'id', 'data'", 2},
};
constexpr ExpectedTable kSessionTable = {"session", "'id', 'directory'", 2};

// One row of the query; the texts point into the statement's current row.
struct PartRow {
  std::string_view id;
  std::string_view sessionID;
  int64_t timeCreated = 0;
  std::string_view messageData;
  std::string_view partData;
  std::string_view directory;  // empty when unknown
};

base::Result<std::string_view> textColumn(const sqlite::Statement& stmt, int column) {
  if (stmt.columnIsNull(column)) return base::failf("column {}: converting NULL to string is unsupported", column);
  return stmt.columnTextView(column);
}

base::Result<int64_t> integerColumn(const sqlite::Statement& stmt, int column) {
  if (stmt.columnIsInteger(column)) return stmt.columnInt64(column);
  if (stmt.columnIsNull(column)) return base::failf("column {}: converting NULL to int64 is unsupported", column);
  const std::string text = stmt.columnText(column);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0) {
    return base::failf("column {}: converting {} to int64 is unsupported", column, base::quote(text));
  }
  return static_cast<int64_t>(value);
}

base::Result<PartRow> readPartRow(const sqlite::Statement& stmt) {
  auto id = textColumn(stmt, 0);
  auto session = textColumn(stmt, 1);
  auto time = integerColumn(stmt, 2);
  auto message = textColumn(stmt, 3);
  auto part = textColumn(stmt, 4);
  for (const base::Error* error : {id ? nullptr : &id.error(), session ? nullptr : &session.error(),
                                   time ? nullptr : &time.error(), message ? nullptr : &message.error(),
                                   part ? nullptr : &part.error()}) {
    if (error != nullptr) return base::fail(*error);
  }
  const std::string_view directory = stmt.columnIsNull(5) ? std::string_view() : stmt.columnTextView(5);
  return PartRow{*id, *session, *time, *message, *part, directory};
}

std::optional<model::UsageEvent> openCodeEvent(const PartRow& row, const std::string& path,
                                               base::LocalDayKeys& days) {
  if (!base::withinCalendar(base::fromUnixMillis(row.timeCreated))) return std::nullopt;
  // Either record failing to decode skips the row, so the cheap test on the
  // part comes first; the shortcut is exact (see WordFilter).
  if (!kStepFinish.mayHold(row.partData)) return std::nullopt;
  const auto part = decodeOpenCodePart(row.partData);
  if (!part || part->Type != "step-finish") return std::nullopt;
  const auto message = decodeOpenCodeMessage(row.messageData);
  if (!message || (!message->Role.empty() && message->Role != "assistant")) return std::nullopt;

  for (int64_t count : {part->Tokens.Input, part->Tokens.Cache.Read, part->Tokens.Cache.Write,
                        part->Tokens.Output, part->Tokens.Total}) {
    if (!model::plausibleCount(count)) return std::nullopt;
  }
  model::UsageEvent event = newEvent(model::kOpenCode, path, base::fromUnixMillis(row.timeCreated),
                                     firstNonEmpty({message->ModelID, message->ProviderID}), days);
  event.InputTokens = std::max<int64_t>(part->Tokens.Input, 0);
  event.CacheReadTokens = std::max<int64_t>(part->Tokens.Cache.Read, 0);
  event.CacheWriteTokens = std::max<int64_t>(part->Tokens.Cache.Write, 0);
  event.OutputTokens = std::max<int64_t>(part->Tokens.Output, 0);
  event.TotalTokens = part->Tokens.Total > 0 ? part->Tokens.Total
                                             : event.InputTokens + event.CacheReadTokens +
                                                   event.CacheWriteTokens + event.OutputTokens;
  if (event.TotalTokens == 0) return std::nullopt;
  // The part id alone: the same database found at a new path counts once.
  event.ID = hashID({"opencode", row.id});
  event.Project = row.directory;
  return event;
}

base::Result<bool> tableFits(sqlite::Database& db, const ExpectedTable& table) {
  bool fits = false;
  auto checked = db.forEachRow(fmt::format(fmt::runtime(kTableShape), table.columns),
                               {std::string_view(table.name), std::string_view(table.name)},
                               [&](const sqlite::Statement& row) -> base::Status {
                                 fits = row.columnInt64(0) == 1 && row.columnInt64(1) == table.count;
                                 return {};
                               });
  if (!checked) return base::fail(checked.error());
  return fits;
}

base::Status checkTables(sqlite::Database& db, const std::string& path) {
  for (const ExpectedTable& table : kExpectedTables) {
    auto fits = tableFits(db, table);
    if (!fits) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), fits.error());
    if (!*fits) {
      return base::failf("open opencode db {}: {} is not a table of the expected shape", base::quote(path),
                         table.name);
    }
  }
  return {};
}

base::Result<EventPack> readParts(sqlite::Database& db, const std::string& path) {
  if (auto checked = checkTables(db, path); !checked) return base::fail(checked.error());
  if (auto added = db.addTextFunction(kMayBeStepFinish, mayBeStepFinish); !added) {
    return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), added.error());
  }
  // Older databases (and other tools' copies) may keep no sessions: their
  // events have no project.
  auto sessions = tableFits(db, kSessionTable);
  if (!sessions) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), sessions.error());
  const std::string query = *sessions ? fmt::format(fmt::runtime(kPartsQuery), kSessionDirectory, kJoinSession)
                                      : fmt::format(fmt::runtime(kPartsQuery), "NULL", "");
  // Held compactly: they may wait for the writer while transcripts are read.
  EventPack events;
  base::LocalDayKeys days;
  const int64_t everyPart = referenceParse() ? 1 : 0;
  auto read = db.forEachRow(query, {everyPart}, [&](const sqlite::Statement& stmt) -> base::Status {
    // A row of the wrong kinds (a NULL, a time in words) holds no usage we
    // can read: passed over, as a bad transcript line is.
    auto row = readPartRow(stmt);
    if (!row) return {};
    if (auto event = openCodeEvent(*row, path, days)) events.add(std::move(*event));
    return {};
  });
  if (!read) return base::wrapFail("query opencode parts", read.error());
  return events;
}

}  // namespace

base::Result<EventPack> readOpenCodeDB(const std::string& path) {
  // A hot journal (OpenCode killed inside a write) would need a rollback that
  // a read-only connection cannot do: read a private copy instead, where
  // SQLite rolls it back, and leave OpenCode's files as they are.
  if (auto journal = base::statPath(path + "-journal"); journal && journal->isRegular && journal->sizeBytes > 0) {
    auto copy = PrivateCopy::make(path);
    if (!copy) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), copy.error());
    auto db = sqlite::Database::open(copy->databasePath(), sqlite::OpenMode::readWriteCreate);
    if (!db) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), db.error());
    return readParts(*db, path);
  }
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readOnly);
  if (!db) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), db.error());
  // OpenCode may be writing (in rollback-journal mode its writes lock readers out).
  db->setBusyTimeout(kOpenCodeBusyMs);
  // Reading the schema now makes a file that is not a database fail here, by name.
  if (auto schema = db->exec("PRAGMA schema_version"); !schema) {
    return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), schema.error());
  }
  return readParts(*db, path);
}

base::Result<std::vector<model::UsageEvent>> parseOpenCodeDB(const std::string& path) {
  auto pack = readOpenCodeDB(path);
  if (!pack) return base::fail(pack.error());
  return pack->unpack(0, pack->size());
}

}  // namespace collect
