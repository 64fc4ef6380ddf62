#include "tallyglow/store/store.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/cores.h"
#include "base/quote.h"

#include "tallyglow/store/schema.h"

namespace store {
namespace {

// {0}: the providers' codes, "0, 2"; {1}: the first day kept. Whole days
// of a provider go, so their day sums go with them: the events are counted
// by those sums, a few thousand rows where the events of years are millions,
// and deleted without handing each back (RETURNING would hold every deleted
// row in memory first).
constexpr const char* kCountForgotten =
    "SELECT provider, SUM(events) FROM day_sums WHERE provider IN ({0}) AND day < {1} GROUP BY provider";
constexpr const char* kCountAll = "SELECT COALESCE(SUM(events), 0) FROM day_sums";
constexpr const char* kForgetEvents = "DELETE FROM events WHERE provider IN ({0}) AND day < {1}";
constexpr const char* kIndexDefinition = "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?";
constexpr const char* kForgetDaySums = "DELETE FROM day_sums WHERE provider IN ({0}) AND day < {1}";
constexpr const char* kForgetCopies = "DELETE FROM copies WHERE provider IN ({0}) AND day < {1}";
// A large delete through the indexes touches most pages of the identity
// index: with them held in memory each is read and written once.
constexpr const char* kLargeCache = "PRAGMA cache_size = -131072";
constexpr const char* kSortCache = "PRAGMA cache_size = -4096";
// The first day taken again, per provider: a file read again later (it
// grew, or the store's rules changed) must not bring forgotten days back.
constexpr const char* kRememberForgotten =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2 "
    "WHERE CAST(meta.value AS INTEGER) < CAST(?2 AS INTEGER)";
constexpr const char* kForgottenDays =
    "SELECT key, CAST(value AS INTEGER) FROM meta WHERE key LIKE 'forgotten_before.%'";
constexpr std::string_view kForgottenKey = "forgotten_before.";
constexpr const char* kForgetSources = "DELETE FROM sources WHERE provider = ?";
constexpr const char* kForgetSkippedLines =
    "DELETE FROM skipped_lines WHERE source_id IN (SELECT id FROM sources WHERE provider = ?)";
constexpr const char* kForgetResumePoints =
    "DELETE FROM resume_points WHERE source_id IN (SELECT id FROM sources WHERE provider = ?)";
constexpr const char* kForgetAwaiting =
    "DELETE FROM awaited_parents WHERE source_id IN (SELECT id FROM sources WHERE provider = ?)";
constexpr const char* kSourcesOf =
    "SELECT s.path, (SELECT COUNT(*) FROM events AS e WHERE e.source_id = s.id) "
    "FROM sources AS s WHERE s.provider = ? ORDER BY s.path";

// The events' indexes that a forget of `dropping` events keeping `keeping`
// makes again rather than deletes from. Each identity deleted lands at a
// random place of its index: on five years of history (five million
// events) that took about 2.3 µs, making the index again 0.26 µs an
// identity kept, so it is made again unless little goes (half a year of
// five was the even point). The day and source indexes are deleted from in
// the order they were written, and are worth making again only where
// little is kept. The delete keeps its WHERE: the day sums' counts choose
// the way, never what goes.
std::vector<const char*> indexesToMakeAgain(int64_t dropping, int64_t keeping) {
  std::vector<const char*> names;
  if (dropping <= 0) return names;
  if (keeping <= 6 * dropping) names.push_back("events_by_identity");
  if (2 * keeping <= dropping) {
    names.push_back("events_by_day");
    names.push_back("events_by_source");
  }
  return names;
}

}  // namespace

// Deletes the forgotten events with the indexes named dropped first and
// made again from their own definitions after.
base::Status Store::forgetMakingIndexesAgain(const std::string& deleteEvents, const std::vector<const char*>& indexes) {
  auto secureDelete = m_db.queryInteger("PRAGMA secure_delete");
  if (!secureDelete) return base::fail(secureDelete.error());
  // As it was: 2 is FAST, which the pragma takes only by its name.
  const std::string restoreSecureDelete =
      *secureDelete == 2 ? "PRAGMA secure_delete = FAST" : fmt::format("PRAGMA secure_delete = {}", *secureDelete);
  // SQLite's sorter takes as much memory as the cache may hold, and sorted
  // quicker in runs of a few MB, on helper threads where there are cores.
  (void)m_db.exec(kSortCache);
  (void)m_db.exec(fmt::format("PRAGMA threads = {}", std::clamp(base::usableCores() - 1, 0, 3)).c_str());
  const auto forgetEvents = [&]() -> base::Status {
    std::vector<std::string> definitions;
    for (const char* name : indexes) {
      std::string definition;
      auto read = m_db.forEachRow(kIndexDefinition, {std::string_view(name)},
                                  [&](const sqlite::Statement& row) -> base::Status {
                                    definition = row.columnText(0);
                                    return {};
                                  });
      if (!read) return read;
      if (definition.empty()) continue;
      // An index's pages hold identities and row numbers, nothing of the
      // usage: they are let go without being overwritten first (a fifth of
      // the forget's time), the events' own rows still are.
      if (auto off = m_db.exec("PRAGMA secure_delete = 0"); !off) return off;
      auto dropped = m_db.exec(fmt::format("DROP INDEX {}", name).c_str());
      (void)m_db.exec(restoreSecureDelete.c_str());
      if (!dropped) return dropped;
      definitions.push_back(std::move(definition));
    }
    if (auto done = m_db.exec(deleteEvents.c_str()); !done) return done;
    for (const std::string& definition : definitions) {
      if (auto made = m_db.exec(definition.c_str()); !made) return made;
    }
    return {};
  };
  auto done = forgetEvents();
  (void)m_db.exec("PRAGMA threads = 0");
  return done;
}

base::Result<int64_t> Store::forget(std::string_view provider, std::optional<std::string> beforeDay) {
  auto dropped = forget(std::vector<std::string>{std::string(provider)}, std::move(beforeDay));
  if (!dropped) return base::fail(dropped.error());
  return dropped->front();
}

base::Result<std::vector<int64_t>> Store::forget(const std::vector<std::string>& providers,
                                                 std::optional<std::string> beforeDay) {
  std::vector<int64_t> codes;
  for (const std::string& provider : providers) {
    if (providerCode(provider) == kUnknownProvider) return base::failf("forget: unknown provider {}", base::quote(provider));
    codes.push_back(providerCode(provider));
  }
  const int64_t firstKept = beforeDay ? dayNumber(*beforeDay) : std::numeric_limits<int64_t>::max();
  // A statement's journal stays in memory or goes to a file as the store's
  // temporary data did when its transaction began; making an index again
  // journals most of the pages it writes, so a forget's goes to a file.
  (void)m_db.exec("PRAGMA temp_store = FILE");
  bool indexesFailed = false;
  auto dropped = forgetOnce(providers, codes, firstKept, beforeDay.has_value(), true, indexesFailed);
  // Where making the indexes again failed (no room for the sorter's
  // temporary files, say), the events are deleted through them after all.
  if (!dropped && indexesFailed) {
    dropped = forgetOnce(providers, codes, firstKept, beforeDay.has_value(), false, indexesFailed);
  }
  (void)m_db.exec("PRAGMA temp_store = MEMORY");
  (void)m_db.exec(kStoreCache);
  if (!dropped) return dropped;
  m_awaitingIDs.reset();
  if (auto read = readForgottenDays(); !read) return base::wrapFail("read forgotten days", read.error());
  return dropped;
}

base::Result<std::vector<int64_t>> Store::forgetOnce(const std::vector<std::string>& providers,
                                                     const std::vector<int64_t>& codes, int64_t firstKept,
                                                     bool beforeDay, bool mayMakeIndexesAgain, bool& indexesFailed) {
  const std::string codeList = fmt::format("{}", fmt::join(codes, ", "));
  auto tx = sqlite::Transaction::begin(m_db);
  if (!tx) return base::fail(explainLocked(base::wrapError("begin sqlite tx", tx.error()), m_path));
  m_daySums.clear();
  // One pass over the events for all the providers.
  std::vector<int64_t> dropped(codes.size(), 0);
  const std::string countForgotten = fmt::format(fmt::runtime(kCountForgotten), codeList, firstKept);
  auto counted = m_db.forEachRow(countForgotten, {}, [&](const sqlite::Statement& row) -> base::Status {
    for (size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == row.columnInt64(0)) dropped[i] = row.columnInt64(1);
    }
    return {};
  });
  if (!counted) return base::wrapFail("forget usage events", counted.error());
  auto all = m_db.queryInteger(kCountAll);
  if (!all) return base::wrapFail("forget usage events", all.error());
  int64_t dropping = 0;
  for (const int64_t count : dropped) dropping += count;
  const std::string deleteEvents = fmt::format(fmt::runtime(kForgetEvents), codeList, firstKept);
  const auto indexes = mayMakeIndexesAgain ? indexesToMakeAgain(dropping, *all - dropping) : std::vector<const char*>{};
  if (!indexes.empty()) {
    if (auto made = forgetMakingIndexesAgain(deleteEvents, indexes); !made) {
      indexesFailed = true;
      return base::wrapFail("forget usage events", made.error());
    }
  } else {
    (void)m_db.exec(kLargeCache);
    if (auto done = m_db.exec(deleteEvents.c_str()); !done) return base::wrapFail("forget usage events", done.error());
  }
  for (const char* sql : {kForgetDaySums, kForgetCopies}) {
    const std::string statement = fmt::format(fmt::runtime(sql), codeList, firstKept);
    if (auto done = m_db.exec(statement.c_str()); !done) return base::wrapFail("forget usage events", done.error());
  }
  for (const std::string& provider : providers) {
    if (beforeDay) {
      auto remember = m_db.prepare(kRememberForgotten);
      if (!remember) return base::wrapFail("remember forgotten days", remember.error());
      const std::string key = fmt::format("{}{}", kForgottenKey, provider);
      const std::string day = std::to_string(firstKept);
      remember->bind(1, std::string_view(key));
      remember->bind(2, std::string_view(day));
      if (auto done = remember->run(); !done) return base::wrapFail("remember forgotten days", done.error());
      continue;
    }
    for (const char* sql : {kForgetSkippedLines, kForgetResumePoints, kForgetAwaiting, kForgetSources}) {
      auto forgot = m_db.prepare(sql);
      if (!forgot) return base::wrapFail("forget file states", forgot.error());
      forgot->bind(1, std::string_view(provider));
      if (auto done = forgot->run(); !done) return base::wrapFail("forget file states", done.error());
    }
  }
  if (auto done = tx->commit(); !done) return base::wrapFail("commit sqlite tx", done.error());
  return dropped;
}

base::Result<std::string> Store::meta(std::string_view key) {
  std::string value;
  auto read = m_db.forEachRow("SELECT value FROM meta WHERE key = ?", {key},
                              [&](const sqlite::Statement& row) -> base::Status {
                                value = row.columnText(0);
                                return {};
                              });
  if (!read) return base::wrapFail("read store note", read.error());
  return value;
}

base::Status Store::setMeta(std::string_view key, std::string_view value) {
  auto set = m_db.cached("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2");
  if (!set) return base::wrapFail("keep store note", set.error());
  (*set)->bind(1, key);
  (*set)->bind(2, value);
  auto done = (*set)->run();
  (*set)->reset();
  if (!done) return base::fail(explainLocked(base::wrapError("keep store note", done.error()), m_path));
  return {};
}

base::Status Store::setLastFailure(std::string_view provider, const std::string& message) {
  // Written only when it changes: a warm collect makes no commit for it.
  const std::string key = fmt::format("last_failure.{}", provider);
  auto known = meta(key);
  if (known && *known == message) return {};
  return setMeta(key, message);
}

base::Result<std::string> Store::lastFailure(std::string_view provider) {
  return meta(fmt::format("last_failure.{}", provider));
}

base::Status Store::readForgottenDays() {
  m_forgottenBefore.clear();
  return m_db.forEachRow(kForgottenDays, {}, [&](const sqlite::Statement& row) -> base::Status {
    const std::string_view provider = row.columnTextView(0).substr(kForgottenKey.size());
    if (model::isValid(model::Provider(provider))) {
      m_forgottenBefore[providerCode(provider)] = row.columnInt64(1);
    }
    return {};
  });
}

bool Store::forgotten(const model::UsageEvent& event) const {
  if (m_forgottenBefore.empty()) return false;
  const auto found = m_forgottenBefore.find(providerCode(event.Provider));
  return found != m_forgottenBefore.end() && dayNumber(event.Day) < found->second;
}

base::Result<std::vector<Store::SourceLine>> Store::skippedLinesOf(std::string_view provider) {
  std::vector<SourceLine> lines;
  auto read = m_db.forEachRow(
      "SELECT s.path, k.line, k.bytes FROM skipped_lines AS k JOIN sources AS s ON s.id = k.source_id "
      "WHERE s.provider = ? ORDER BY s.path, k.line",
      {provider}, [&](const sqlite::Statement& row) -> base::Status {
        lines.push_back(SourceLine{row.columnText(0), model::SkippedLine{row.columnInt64(1), row.columnInt64(2)}});
        return {};
      });
  if (!read) return base::wrapFail("query skipped lines", read.error());
  return lines;
}

base::Result<std::vector<Store::SourceEvents>> Store::sourcesOf(std::string_view provider) {
  std::vector<SourceEvents> sources;
  auto read = m_db.forEachRow(kSourcesOf, {provider}, [&](const sqlite::Statement& row) -> base::Status {
    sources.push_back(SourceEvents{row.columnText(0), row.columnInt64(1)});
    return {};
  });
  if (!read) return base::wrapFail("query sources", read.error());
  return sources;
}

base::Result<Store::Facts> Store::databaseFacts() {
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
  auto unconverted = m_db.queryInteger("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'unconverted_events'");
  if (!unconverted) return base::wrapFail("read conversion notes", unconverted.error());
  facts.Unconverted = *unconverted;
  return facts;
}

}  // namespace store
