#include "tallyglow/store/store.h"

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr const char* kSelectFileState =
    "SELECT provider, path, size_bytes, mod_unix_ms FROM sources WHERE provider = ? AND path = ?";
constexpr const char* kUpsertSource =
    "INSERT INTO sources (provider, path, size_bytes, mod_unix_ms) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (provider, path) DO UPDATE SET "
    "size_bytes = excluded.size_bytes, mod_unix_ms = excluded.mod_unix_ms RETURNING id";
constexpr const char* kDeleteSourceEvents = "DELETE FROM events WHERE source_id = ?";
constexpr const char* kSetSourceState = "UPDATE sources SET size_bytes = ?, mod_unix_ms = ? WHERE id = ?";
constexpr const char* kSelectModel = "SELECT id FROM models WHERE name = ?";
constexpr const char* kInsertModel = "INSERT INTO models (name) VALUES (?) RETURNING id";
// A reply already stored from another file moves to this one only when this
// file's path sorts first, so the stored copy never depends on scan order; a
// reply read again from the same file (a later line of it) replaces it.
constexpr const char* kInsertEvent =
    "INSERT INTO events (identity, source_id, provider, day, unix_time, model_id, input_tokens, "
    "cache_read_tokens, cache_write_tokens, output_tokens, total_tokens) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (identity) DO UPDATE SET source_id = excluded.source_id, provider = excluded.provider, "
    "day = excluded.day, unix_time = excluded.unix_time, model_id = excluded.model_id, "
    "input_tokens = excluded.input_tokens, cache_read_tokens = excluded.cache_read_tokens, "
    "cache_write_tokens = excluded.cache_write_tokens, output_tokens = excluded.output_tokens, "
    "total_tokens = excluded.total_tokens "
    "WHERE (SELECT path FROM sources WHERE id = excluded.source_id) <= "
    "(SELECT path FROM sources WHERE id = events.source_id)";

}  // namespace

base::Result<std::optional<FileState>> Store::FileState(std::string_view provider,
                                                        std::string_view path) {
  // Asked once per file on every collect: the statement is prepared once.
  auto stmt = cached(m_selectFileState, kSelectFileState);
  if (!stmt) return base::wrapFail("query file state", stmt.error());
  (*stmt)->bind(1, provider);
  (*stmt)->bind(2, path);
  auto row = (*stmt)->step();
  if (!row) return base::wrapFail("query file state", row.error());
  std::optional<store::FileState> state;
  if (*row) {
    state = store::FileState{(*stmt)->columnText(0), (*stmt)->columnText(1), (*stmt)->columnInt64(2),
                             (*stmt)->columnInt64(3)};
  }
  (*stmt)->reset();  // no read left open between calls
  return state;
}

base::Result<int64_t> Store::upsertSource(std::string_view provider, std::string_view path,
                                          int64_t sizeBytes, int64_t modUnixMS) {
  auto upsert = cached(m_upsertSource, kUpsertSource);
  if (!upsert) return base::fail(upsert.error());
  (*upsert)->bind(1, provider);
  (*upsert)->bind(2, path);
  (*upsert)->bind(3, sizeBytes);
  (*upsert)->bind(4, modUnixMS);
  auto row = (*upsert)->step();
  if (!row) return base::fail(row.error());
  const int64_t id = (*upsert)->columnInt64(0);
  (*upsert)->reset();
  return id;
}

base::Result<int64_t> Store::modelID(const std::string& name) {
  if (auto found = m_modelIDs.find(name); found != m_modelIDs.end()) return found->second;
  auto select = cached(m_selectModel, kSelectModel);
  if (!select) return base::fail(select.error());
  (*select)->bind(1, std::string_view(name));
  auto row = (*select)->step();
  if (!row) return base::fail(row.error());
  if (!*row) {
    select = cached(m_insertModel, kInsertModel);
    if (!select) return base::fail(select.error());
    (*select)->bind(1, std::string_view(name));
    row = (*select)->step();
    if (!row) return base::fail(row.error());
  }
  const int64_t id = (*select)->columnInt64(0);
  (*select)->reset();
  m_modelIDs.emplace(name, id);
  return id;
}

base::Status Store::insertEvents(int64_t sourceID, const std::vector<model::UsageEvent>& events) {
  auto insert = cached(m_insertEvent, kInsertEvent);
  if (!insert) return base::wrapFail("prepare usage event insert", insert.error());
  sqlite::Statement& stmt = **insert;
  for (const model::UsageEvent& event : events) {
    auto model = modelID(event.Model);
    if (!model) return base::wrapFail("insert usage event model", model.error());
    stmt.reset();
    stmt.bind(1, eventKey(event.ID));
    stmt.bind(2, sourceID);
    stmt.bind(3, int64_t{providerCode(event.Provider)});
    stmt.bind(4, dayNumber(event.Day));
    stmt.bind(5, event.EventTime.seconds);
    stmt.bind(6, *model);
    stmt.bind(7, event.InputTokens);
    stmt.bind(8, event.CacheReadTokens);
    stmt.bind(9, event.CacheWriteTokens);
    stmt.bind(10, event.OutputTokens);
    stmt.bind(11, event.TotalTokens);
    if (auto done = stmt.run(); !done) return base::wrapFail("insert usage event", done.error());
  }
  stmt.reset();
  return {};
}

base::Result<Store::FileReplacement> Store::BeginFileReplacement(std::string_view provider, std::string_view path) {
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin sqlite tx", tx.error());
  // The state is set at commit; until then the source holds no size.
  auto source = upsertSource(provider, path, -1, -1);
  if (!source) {
    m_modelIDs.clear();
    return base::wrapFail("upsert file state", source.error());
  }
  auto remove = cached(m_deleteSourceEvents, kDeleteSourceEvents);
  if (!remove) return base::wrapFail("delete prior file events", remove.error());
  (*remove)->bind(1, *source);
  if (auto done = (*remove)->run(); !done) return base::wrapFail("delete prior file events", done.error());
  (*remove)->reset();
  return FileReplacement(*this, std::move(*tx), *source);
}

base::Status Store::FileReplacement::add(const std::vector<model::UsageEvent>& events) {
  auto done = m_store->insertEvents(m_sourceID, events);
  if (!done) m_store->m_modelIDs.clear();  // the rollback may undo a model's insert
  return done;
}

base::Status Store::FileReplacement::commit(int64_t sizeBytes, const base::Instant& modTime) {
  auto done = [&]() -> base::Status {
    auto update = m_store->m_db.prepare(kSetSourceState);
    if (!update) return base::wrapFail("upsert file state", update.error());
    update->bind(1, sizeBytes);
    update->bind(2, base::unixMillis(modTime));
    update->bind(3, m_sourceID);
    if (auto ran = update->run(); !ran) return base::wrapFail("upsert file state", ran.error());
    if (auto committed = m_tx.commit(); !committed) return base::wrapFail("commit sqlite tx", committed.error());
    return {};
  }();
  if (!done) m_store->m_modelIDs.clear();
  return done;
}

base::Status Store::ReplaceFileEvents(std::string_view provider, std::string_view path,
                                      int64_t sizeBytes, const base::Instant& modTime,
                                      const std::vector<model::UsageEvent>& events) {
  auto replacement = BeginFileReplacement(provider, path);
  if (!replacement) return base::fail(replacement.error());
  if (auto added = replacement->add(events); !added) return added;
  return replacement->commit(sizeBytes, modTime);
}

}  // namespace store
