#include "tallyglow/collect/opencode_scanner.h"

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/collect/discovery.h"
#include "tallyglow/collect/json_values.h"
#include "tallyglow/collect/line_filter.h"
#include "tallyglow/collect/opencode_records.h"
#include "tallyglow/collect/source_files.h"
#include "tallyglow/store/sqlite.h"

namespace collect {
namespace {

constexpr const char* kPartsQuery =
    "SELECT part.id, part.session_id, part.time_created, message.data, part.data "
    "FROM part JOIN message ON message.id = part.message_id "
    "ORDER BY part.time_created ASC, part.id ASC";

// One row of the query; the texts point into the statement's current row.
struct PartRow {
  std::string_view id;
  std::string_view sessionID;
  int64_t timeCreated = 0;
  std::string_view messageData;
  std::string_view partData;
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
  PartRow row;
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
  return PartRow{*id, *session, *time, *message, *part};
}

// Only "step-finish" parts count; most parts are text and tool output.
const WordFilter kStepFinish({"step-finish"});

std::optional<model::UsageEvent> openCodeEvent(const PartRow& row, const std::string& path) {
  // Either record failing to decode skips the row, so the cheap test on the
  // part comes first; the shortcut is exact (see WordFilter).
  if (!kStepFinish.mayHold(row.partData)) return std::nullopt;
  const auto part = decodeOpenCodePart(row.partData);
  if (!part || part->Type != "step-finish") return std::nullopt;
  const auto message = decodeOpenCodeMessage(row.messageData);
  if (!message || (!message->Role.empty() && message->Role != "assistant")) return std::nullopt;

  model::UsageEvent event;
  event.InputTokens = std::max<int64_t>(part->Tokens.Input, 0);
  event.CacheReadTokens = std::max<int64_t>(part->Tokens.Cache.Read, 0);
  event.CacheWriteTokens = std::max<int64_t>(part->Tokens.Cache.Write, 0);
  event.OutputTokens = std::max<int64_t>(part->Tokens.Output, 0);
  event.TotalTokens = part->Tokens.Total > 0 ? part->Tokens.Total
                                             : event.InputTokens + event.CacheReadTokens +
                                                   event.CacheWriteTokens + event.OutputTokens;
  if (event.TotalTokens == 0) return std::nullopt;
  event.ID = hashID({"opencode", path, row.sessionID, row.id});
  event.provider = model::kOpenCode;
  event.SourceFile = path;
  event.EventTime = base::fromUnixMillis(row.timeCreated);
  event.Day = localDayKey(event.EventTime);
  event.Model = firstNonEmpty({message->ModelID, message->ProviderID, "unknown"});
  return event;
}

class OpenCodeScanner final : public Scanner {
 public:
  base::Result<CollectResult> Collect(store::Store& store) override {
    auto path = opencodeDBPath();
    if (!path) return base::fail(path.error());
    CollectResult result{model::kOpenCode};
    store::PathSet currentPaths;
    auto info = base::statPath(*path);
    if (info && !info->isRegular) info = base::fail(base::Error::fromErrno(ENOENT, "stat", *path));
    if (!info) {
      // Absent, or not a regular file (a FIFO would block SQLite's open).
      if (!info.error().isNotFound()) {
        return base::wrapFail(fmt::format("stat opencode db {}", base::quote(*path)), info.error());
      }
      if (auto cleaned = store.DeleteMissingFiles(model::kOpenCode, currentPaths); !cleaned) {
        return base::fail(cleaned.error());
      }
      return result;
    }
    currentPaths.insert(*path);
    auto stored = store.FileState(model::kOpenCode, *path);
    if (!stored) return base::fail(stored.error());
    if (*stored && !fileChanged(**stored, *info)) {
      result.FilesSkipped = 1;
    } else {
      auto events = parseOpenCodeDB(*path);
      if (!events) return base::fail(events.error());
      if (auto replaced = store.ReplaceFileEvents(model::kOpenCode, *path, info->sizeBytes,
                                                  info->modTime, *events);
          !replaced) {
        return base::fail(replaced.error());
      }
      result.FilesScanned = 1;
      result.EventsWritten = static_cast<int64_t>(events->size());
    }
    if (auto cleaned = store.DeleteMissingFiles(model::kOpenCode, currentPaths); !cleaned) {
      return base::fail(cleaned.error());
    }
    return result;
  }
  model::Provider Provider() const override { return model::kOpenCode; }
};

}  // namespace

std::unique_ptr<Scanner> makeOpenCodeScanner() { return std::make_unique<OpenCodeScanner>(); }

base::Result<std::vector<model::UsageEvent>> parseOpenCodeDB(const std::string& path) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::readOnly);
  if (!db) return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), db.error());
  // Reading the schema now makes a file that is not a database fail here, by name.
  if (auto schema = db->exec("PRAGMA schema_version"); !schema) {
    return base::wrapFail(fmt::format("open opencode db {}", base::quote(path)), schema.error());
  }
  auto stmt = db->prepare(kPartsQuery);
  if (!stmt) return base::wrapFail("query opencode parts", stmt.error());
  std::vector<model::UsageEvent> events;
  bool first = true;
  for (;;) {
    auto stepped = stmt->step();
    if (!stepped) {
      return base::wrapFail(first ? "query opencode parts" : "iterate opencode rows", stepped.error());
    }
    if (!*stepped) break;
    first = false;
    auto row = readPartRow(*stmt);
    if (!row) return base::wrapFail("scan opencode row", row.error());
    if (auto event = openCodeEvent(*row, path)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace collect
