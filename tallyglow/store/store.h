#pragma once
// The usage store: one SQLite file of usage events and scanned-file states.
//
//   auto store = store::Store::open(path);      // schema + one-time legacy copy
//   auto state = store->fileState("claude", file);
//   auto replacement = store->beginFileReplacement("claude", file);
//   replacement->add(events); replacement->commit(size, modTime);
//   auto rows = store->dailyUsageSince("2025-03-01");
//   store->close();
//
// A store lives for one command. It keeps one connection in WAL mode:
// reports and doctor never wait for a collect that is writing, and a second
// writer waits its turn (up to two minutes) instead of failing; a failure
// names the process that holds the store.
//
// History is kept: the events of a source that is no longer found stay and
// keep counting; only forget drops them, and the days it drops are not taken
// again when their files are read again. An event is one reply wherever it
// was found: its identity is its key, and of several copies (lines of one
// file, or files) the most complete counts: the largest output, then the
// largest total, then the file whose path sorts first.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tallyglow/model/types.h"
#include "tallyglow/database/sqlite.h"
#include "tallyglow/store/day_sum_changes.h"

namespace store {

// Where the last read of a transcript ended: a file that has only grown
// since is read from there on (see collect's source scan).
struct ResumePoint {
  std::string File;    // the file read: "device:inode"
  int64_t Offset = 0;  // the end of its last whole line
  int64_t Lines = 0;   // lines before Offset
  std::string Digest;  // of the bytes at Offset, to tell the same file grown from another
  std::string State;   // the reader's state at Offset, in its own encoding
};

// A fork whose start was taken before its parent's file had reported past
// the fork, or without that file: the parent's session and its file as it
// was read ("path|device:inode|size|time", "" for none).
struct AwaitedParent {
  std::string Session;
  std::string AsRead;
};

// What the store recorded about a source file the last time it was read.
struct FileState {
  model::Provider Provider;
  std::string Path;
  int64_t SizeBytes = 0;
  int64_t ModUnixMS = 0;
  // Where that read ended, when it can be gone on from.
  std::optional<ResumePoint> Resume = std::nullopt;
};

// A "database is locked" error with the process that holds the store's
// write lock named; any other error as it is.
base::Error explainLocked(base::Error error, const std::string& path);

// home/.tallyglow/tallyglow.db; "resolve home dir: <cause>" without a home.
base::Result<std::string> defaultDBPath();

// home/.ledgerix/ledgerix.db, copied at most once into an empty store (the
// store records that it did) and never changed.
base::Result<std::string> legacyDBPath();
// The same where a command starts, to hand to Store::open: none without a home.
std::optional<std::string> legacyDBPathIfAny();

// A model's long-prompt limit: replies whose prompt (input, cache read and
// cache write) is above it are summed apart.
struct PromptLimit {
  std::string Model;  // as stored
  int64_t AboveTokens = 0;
};

// What Store::usage sums: the local days SinceDay to UntilDay (inclusive),
// per day, or per project when ByProject, and provider; per model too when
// ByModel or when there are prompt limits.
struct UsageQuery {
  std::string SinceDay;
  std::string UntilDay;
  bool ByModel = false;
  bool ByProject = false;
  std::vector<PromptLimit> PromptLimits;
  // Sum the events themselves, not the day sums the store keeps (which it
  // does anyway where a limit is not one of kPromptClassBounds, or a day sum
  // overflowed).
  bool FromEvents = false;
};

// One sum: Usage.Day is empty per project; Usage.Model empty unless by
// model; Project empty unless per project (and for events without one).
// Per project, a window longer than a month may give a project's sums in
// several rows (add them up).
struct UsageRow {
  model::DailyUsageRow Usage;
  std::string Project;
  bool LongPrompt = false;
};

// The ids of the names an event row refers to.
struct EventNames {
  int64_t Model = 0;
  int64_t Project = 0;
};

class Store {
 public:
  // A reading command opens the store to read: that never makes a file or
  // a folder, and a store that is not there is an error naming it. A store
  // that an older version left to be converted is converted all the same.
  // The earlier program's database (legacyDBPathIfAny, looked up where the
  // command starts) is copied into a new, empty store once; without one,
  // nothing is copied and nothing is recorded, so a later open still may.
  enum class Access { readWrite, read };
  static base::Result<Store> open(const std::string& path, Access access = Access::readWrite,
                                  const std::optional<std::string>& legacyPath = std::nullopt);
  void close();

  // Nothing stored: nullopt, no error.
  base::Result<std::optional<store::FileState>> fileState(std::string_view provider,
                                                          std::string_view path);
  // The size and time alone, which tell whether the file changed, where
  // fileState also reads its resume point.
  struct SizeAndTime {
    int64_t SizeBytes = 0;
    int64_t ModUnixMS = 0;
  };
  // The sizes and times of one provider's files, asked for one path after
  // another, as a warm collect asks for every file it finds. Paths asked
  // for in order (as discovery sorts them) are found by one pass over the
  // stored rows, a step each, where a look-up would seek from the index's
  // root each time (a quarter of the cost). Where many stored files lie
  // between two paths asked for (transcripts deleted since), or a path
  // comes out of order, the pass seeks to it instead. It keeps a read of
  // the store open until it goes: keep it only while the files are looked up.
  //
  //   auto stored = store.sizesAndTimes("claude");
  //   for (const auto& file : sortedFiles) auto found = stored->find(file.Path); ...
  class SizesAndTimes {
   public:
    base::Result<std::optional<SizeAndTime>> find(std::string_view path);

   private:
    friend class Store;
    SizesAndTimes(sqlite::Statement stmt, std::string provider)
        : m_stmt(std::move(stmt)), m_provider(std::move(provider)) {}
    base::Status seek(std::string_view path);
    base::Status advance();

    sqlite::Statement m_stmt;  // its own, so that two passes never share one
    std::string m_provider;
    std::string m_asked;    // the last path asked for
    std::string m_current;  // the stored row the pass stands at, unless ended
    SizeAndTime m_currentValue;
    bool m_started = false;
    bool m_ended = false;
    int m_seeksInARow = 0;  // the latest paths asked for that each took a seek
  };
  base::Result<SizesAndTimes> sizesAndTimes(std::string_view provider);

  // Replaces the file's events and records its size and time, all or
  // nothing, with the events handed over in batches as they are read, so
  // that memory stays flat whatever the file's size:
  //
  //   auto replacement = store.beginFileReplacement("claude", path);
  //   replacement->add(batch); ...
  //   replacement->commit(size, modTime);   // nothing changes without it
  //
  // A reply added again replaces its earlier copy from the same file.
  //
  // What a failure while the file is stored undoes: its own changes (a
  // savepoint), or, inside a group (beginGroup), the whole group's, which
  // the caller then writes again. A savepoint costs SQLite a copy of every
  // page the file changes that was there before it, so a file whose read
  // has ended, and which only the store can fail, may leave the undoing to
  // the group.
  enum class Undo { file, group };
  class FileReplacement {
   public:
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    ~FileReplacement();

    base::Status add(const std::vector<model::UsageEvent>& events);
    // The lines this read passed over for their size (the last read's are
    // what doctor shows).
    base::Status noteSkippedLines(const std::vector<model::SkippedLine>& lines);
    // With a resume point, a later read of the file, grown, may start there.
    // With `awaited` (set or not), the parent the file waits for is that
    // one, or none; without it, as it was.
    base::Status commit(int64_t sizeBytes, const base::Instant& modTime, const ResumePoint* resume = nullptr,
                        const std::optional<AwaitedParent>* awaited = nullptr);

    // Dropped without a commit (the file vanished while it was read), its
    // changes are rolled back: with the group's, when it left them to it.

   private:
    friend class Store;
    FileReplacement(Store& store, std::optional<sqlite::Transaction> tx, int64_t sourceID, std::string path,
                    bool added = false)
        : m_store(&store), m_tx(std::move(tx)), m_sourceID(sourceID), m_path(std::move(path)), m_added(added) {}
    Store* m_store;  // none once moved from
    std::optional<sqlite::Transaction> m_tx;  // none: the group undoes a failure
    int64_t m_sourceID;
    std::string m_path;
    bool m_added;  // the source was new to the store: nothing of it to remove
    bool m_committed = false;
  };
  base::Result<FileReplacement> beginFileReplacement(std::string_view provider, std::string_view path,
                                                     Undo undo = Undo::file);
  // The same for a file read from its resume point on: its events are
  // kept, and those added join them (a later line of a reply replaces its
  // copy from this file by the same rule as in one read). None where the
  // store no longer holds the state the read resumed from (another process
  // stored the file or forgot it since): the file is then to be read whole.
  base::Result<std::optional<FileReplacement>> beginFileAppend(std::string_view provider, std::string_view path,
                                                               const ResumePoint& from, Undo undo = Undo::file);

  // Drops the provider's events of days before beforeDay, or all of them
  // (with the file states, so files still there are read again) without
  // one. Returns how many events were dropped.
  base::Result<int64_t> forget(std::string_view provider, std::optional<std::string> beforeDay);
  // The same for several providers in one write: how many each lost.
  base::Result<std::vector<int64_t>> forget(const std::vector<std::string>& providers,
                                            std::optional<std::string> beforeDay);

  // The provider's sources that wait for a parent (see AwaitedParent).
  struct AwaitingSource {
    std::string Path;
    AwaitedParent Parent;
  };
  base::Result<std::vector<AwaitingSource>> awaitingSources(std::string_view provider);

  // Every stored source of the provider with its number of events.
  struct SourceEvents {
    std::string Path;
    int64_t Events = 0;
  };
  base::Result<std::vector<SourceEvents>> sourcesOf(std::string_view provider);

  // The lines of the provider's sources that their last read passed over.
  struct SourceLine {
    std::string Path;
    model::SkippedLine Line;
  };
  base::Result<std::vector<SourceLine>> skippedLinesOf(std::string_view provider);

  // A note kept in the store by its key; empty when there is none.
  base::Result<std::string> meta(std::string_view key);
  base::Status setMeta(std::string_view key, std::string_view value);

  // The provider's last collect failure, empty once a collect succeeded.
  // (An empty note is as good as none.)
  base::Status setLastFailure(std::string_view provider, const std::string& message);
  base::Result<std::string> lastFailure(std::string_view provider);

  // Facts about the database file, for doctor.
  struct Facts {
    int64_t SchemaVersion = 0;
    std::string Integrity;  // "ok" or SQLite's first complaint
    std::string FirstDay;   // empty without events
    std::string LastDay;
    int64_t Events = 0;
    int64_t Unconverted = 0;  // rows of an older layout left out of the conversion
  };
  base::Result<Facts> databaseFacts();

  // Rows per day and provider, or per day, provider and model.
  enum class Grouping { provider, model };

  // Per day and provider from sinceDay on, by day then provider (then model).
  base::Result<std::vector<model::DailyUsageRow>> dailyUsageSince(std::string_view sinceDay,
                                                                  Grouping grouping = Grouping::provider);
  // Per provider (and model) on one day, by provider (then model).
  base::Result<std::vector<model::DailyUsageRow>> dailyUsageForDay(std::string_view day,
                                                                   Grouping grouping = Grouping::provider);

  // The model names the store holds (inUse: those of events it still
  // holds), in byte order.
  enum class ModelNames { all, inUse };
  base::Result<std::vector<std::string>> modelNames(ModelNames which = ModelNames::all);

  // The tokens of a Claude Code session on every day: its transcript (by
  // path, or by the session id its file is named after) with its
  // sub-agents' transcripts; 0 when none is stored.
  base::Result<int64_t> claudeSessionTotal(std::string_view transcriptPath, std::string_view sessionID);

  // The sums of a window of days as the query asks for them (see UsageQuery).
  base::Result<std::vector<UsageRow>> usage(const UsageQuery& query);

  // Groups the changes that follow into one commit; each file's replacement
  // stays all or nothing inside it (a savepoint). A commit costs an fsync, so
  // a scan of thousands of files commits a group every few hundred ms instead.
  base::Status beginGroup();
  base::Status commitGroup();
  // False once a file that left its undoing to the group failed: the
  // group's changes are gone, and a new group must begin.
  bool inGroup() const { return m_group.has_value(); }

 private:
  Store(sqlite::Database db, std::string path) : m_db(std::move(db)), m_path(std::move(path)) {}
  // The store opened read-only, or none when it needs a write first.
  static base::Result<std::optional<Store>> openToRead(const std::string& path,
                                                      const std::optional<std::string>& legacyPath);
  base::Status migrateLegacyData(const std::string& path, const std::optional<std::string>& legacyPath);
  base::Status copyLegacyOnce();
  // The source's row, its state unset until a replacement commits; Added
  // when the store did not hold it.
  struct SourceRow {
    int64_t ID = 0;
    bool Added = false;
  };
  base::Result<SourceRow> sourceForReplacement(std::string_view provider, std::string_view path);
  // The savepoint a file's write begins with, or none where it leaves the undoing to the group.
  base::Result<std::optional<sqlite::Transaction>> beginFileWrite(Undo undo);
  // Rolls the group back: a file that left its undoing to it failed.
  void abandonGroup();
  // Ids of names held once (models, projects), valid while no write was
  // rolled back (FilledAt: the connection's rollback count when filled).
  struct NameIDs {
    std::unordered_map<std::string, int64_t> IDs;
    uint64_t FilledAt = 0;
    // The name asked for last, which the next event most often names again.
    std::string Last;
    int64_t LastID = -1;
  };
  base::Result<int64_t> nameID(NameIDs& names, const char* selectSQL, const char* insertSQL, const std::string& name);
  base::Result<EventNames> eventNames(const model::UsageEvent& event);
  base::Status insertEvents(int64_t sourceID, std::string_view path, const std::vector<model::UsageEvent>& events);
  // An event on its way into the store, with its row's columns.
  struct PendingEvent {
    int64_t Identity = 0;
    const model::UsageEvent* Event = nullptr;
    EventRow Row;
  };
  base::Status insertRun(int64_t sourceID, std::string_view path, std::span<const PendingEvent> run);
  base::Status keepMoreComplete(int64_t identity, int64_t sourceID, std::string_view path,
                                const model::UsageEvent& event, const EventRow& row);
  // Runs a cached statement that takes an event's columns (see bindEvent).
  base::Status runWithEvent(const char* sql, int64_t identity, int64_t sourceID, const EventRow& row,
                            int64_t unixTime);
  base::Status removeSourceEvents(int64_t sourceID);
  base::Status noteAwaitedParent(int64_t sourceID, bool added, const std::optional<AwaitedParent>& awaited);
  bool forgotten(const model::UsageEvent& event) const;
  base::Status readForgottenDays();
  // At the start of a write: what this connection keeps of the store is
  // read again where another process committed since (a forget elsewhere
  // while a collect is under way must hold for what it reads next).
  base::Status catchUpWithOtherWriters();
  // One try at a forget; indexesFailed tells that making the events'
  // indexes again failed (the other way may then do).
  base::Result<std::vector<int64_t>> forgetOnce(const std::vector<std::string>& providers,
                                                const std::vector<int64_t>& codes, int64_t firstKept, bool beforeDay,
                                                bool mayMakeIndexesAgain, bool& indexesFailed);
  base::Status forgetMakingIndexesAgain(const std::string& deleteEvents, const std::vector<const char*>& indexes);
  base::Result<std::vector<UsageRow>> usageOfEvents(const UsageQuery& query);
  // The rows from the day sums; none when a day sum overflowed.
  base::Result<std::optional<std::vector<UsageRow>>> usageOfSums(const UsageQuery& query,
                                                                 const std::vector<PromptLimit>& classLimits);
  // Appends the rows of the days, summed from the events.
  base::Status usageOfDays(const std::string& sql, const UsageQuery& query, int64_t firstDay, int64_t lastDay,
                           std::vector<UsageRow>& rows);
  // Runs a cached statement with integer parameters; queryCached gives its
  // rows' first column.
  base::Status runCached(const char* sql, std::initializer_list<int64_t> values);
  base::Result<std::vector<int64_t>> queryCached(const char* sql, std::initializer_list<int64_t> values);
  // Runs a cached statement with integer parameters, handing each row over.
  base::Status eachRowCached(const char* sql, std::initializer_list<int64_t> values,
                             const std::function<void(const sqlite::Statement&)>& onRow);

  sqlite::Database m_db;
  std::string m_path;
  std::optional<sqlite::Transaction> m_group;
  // The day sums' changes of the write under way (a file's replacement, a forget).
  DaySumChanges m_daySums;
  NameIDs m_modelIDs;
  NameIDs m_projectIDs;
  // Per provider code, the first day that may be stored again after a
  // forget --before (kBeforeAllDays: every day).
  std::unordered_map<int64_t, int64_t> m_forgottenBefore;
  // The ids of the sources that wait for a parent, read when first needed
  // (valid while no write was rolled back since m_awaitingFilledAt).
  std::optional<std::unordered_set<int64_t>> m_awaitingIDs;
  uint64_t m_awaitingFilledAt = 0;
  // PRAGMA data_version when the kept state above was last read: it
  // changes with every commit of another connection.
  int64_t m_othersSeenAt = -1;
};

}  // namespace store
