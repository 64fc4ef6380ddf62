#include "tallyglow/store/store.h"

#include "tallyglow/store/schema.h"

namespace store {
namespace {

constexpr const char* kForgetBefore = "DELETE FROM events WHERE provider = ? AND day < ?";
constexpr const char* kForgetAll = "DELETE FROM events WHERE provider = ?";
constexpr const char* kForgetSources = "DELETE FROM sources WHERE provider = ?";
constexpr const char* kSourcesOf =
    "SELECT s.path, (SELECT COUNT(*) FROM events AS e WHERE e.source_id = s.id) "
    "FROM sources AS s WHERE s.provider = ? ORDER BY s.path";

}  // namespace

base::Result<int64_t> Store::Forget(std::string_view provider, std::optional<std::string> beforeDay) {
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::wrapFail("begin sqlite tx", tx.error());
  auto remove = m_db.prepare(beforeDay ? kForgetBefore : kForgetAll);
  if (!remove) return base::wrapFail("forget usage events", remove.error());
  remove->bind(1, int64_t{providerCode(provider)});
  if (beforeDay) remove->bind(2, dayNumber(*beforeDay));
  if (auto done = remove->run(); !done) return base::wrapFail("forget usage events", done.error());
  const int64_t dropped = m_db.changes();
  if (!beforeDay) {
    auto sources = m_db.prepare(kForgetSources);
    if (!sources) return base::wrapFail("forget file states", sources.error());
    sources->bind(1, provider);
    if (auto done = sources->run(); !done) return base::wrapFail("forget file states", done.error());
  }
  if (auto done = tx->commit(); !done) return base::wrapFail("commit sqlite tx", done.error());
  return dropped;
}

base::Result<std::vector<Store::SourceEvents>> Store::SourcesOf(std::string_view provider) {
  std::vector<SourceEvents> sources;
  auto read = m_db.forEachRow(kSourcesOf, {provider}, [&](const sqlite::Statement& row) -> base::Status {
    sources.push_back(SourceEvents{row.columnText(0), row.columnInt64(1)});
    return {};
  });
  if (!read) return base::wrapFail("query sources", read.error());
  return sources;
}

base::Result<Store::Facts> Store::DatabaseFacts() {
  Facts facts;
  auto version = m_db.forEachRow("PRAGMA user_version", {}, [&](const sqlite::Statement& row) -> base::Status {
    facts.SchemaVersion = row.columnInt64(0);
    return {};
  });
  if (!version) return base::wrapFail("read schema version", version.error());
  auto integrity = m_db.forEachRow("PRAGMA quick_check(1)", {}, [&](const sqlite::Statement& row) -> base::Status {
    facts.Integrity = row.columnText(0);
    return {};
  });
  if (!integrity) return base::wrapFail("check integrity", integrity.error());
  auto days = m_db.forEachRow("SELECT MIN(day), MAX(day), COUNT(*) FROM events", {},
                              [&](const sqlite::Statement& row) -> base::Status {
                                if (!row.columnIsNull(0)) {
                                  facts.FirstDay = dayKeyText(row.columnInt64(0));
                                  facts.LastDay = dayKeyText(row.columnInt64(1));
                                }
                                facts.Events = row.columnInt64(2);
                                return {};
                              });
  if (!days) return base::wrapFail("read days", days.error());
  return facts;
}

}  // namespace store
