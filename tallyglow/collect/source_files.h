#pragma once
// What the file-based readers share: the change test, identifiers,
// timestamps and the incremental per-file loop.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/time.h"
#include "tallyglow/collect/scanner.h"
#include "tallyglow/collect/tree_walk.h"

namespace collect {

// True when size or modification time (whole milliseconds) differ.
bool fileChanged(const store::FileState& stored, const base::FileInfo& current);

// SHA-1 of the parts joined with "|", as 40 lower-case hex digits.
std::string hashID(std::initializer_list<std::string_view> parts);

// RFC 3339 with up to nine fraction digits; empty or malformed: nullopt.
std::optional<base::Instant> parseTimestamp(std::string_view text);

// The calendar date of an instant in the machine's local zone.
using base::localDayKey;

// An event of `provider` read from `path` at `time`, its day the local date
// of that time and its model "unknown" when none is named; the caller sets
// the identity and the counts.
model::UsageEvent newEvent(const model::Provider& provider, const std::string& path, const base::Instant& time,
                           std::string_view modelName);

using FileReader = std::function<base::Result<std::vector<model::UsageEvent>>(const std::string&)>;

// Where a reader hands its events, batch by batch, as it reads.
using EventSink = std::function<base::Status(std::vector<model::UsageEvent>&&)>;
using FileStreamer = std::function<base::Status(const std::string& path, const EventSink& sink)>;

// A streamer for a reader that returns all of a file's events at once.
FileStreamer wholeFile(FileReader read);

// What kind of source a scan reads and how it looks at one.
struct SourceKind {
  model::Provider Provider;
  std::string StatContext;  // the stat failure's message: "stat claude file"
  // What a name that is no regular file is: passed over like an absent file
  // (a transcript), or, when set, an error with this text before the quoted
  // path (a database, which must not be mistaken for no usage).
  std::string NotRegularFailure;
};

// A provider's transcripts: "stat <provider> file", each file's own size
// and time, names that are no regular file passed over.
SourceKind transcriptFiles(const model::Provider& provider);

// The incremental scan over already discovered sources, each with the size
// and time that tell a change (a database adds its log's): skips unchanged
// ones and replaces the events of changed ones. Names that no longer lead to
// a file are passed over; sources not found keep their events.
// Changed files are read on settings.Jobs threads and written in the order
// given: files before a failing file keep their new events, the failing
// file keeps its old ones, and the first failure in that order is the one
// returned.
base::Result<CollectResult> scanFiles(store::Store& store, const SourceKind& kind,
                                      const std::vector<FoundFile>& files, const FileStreamer& read,
                                      const ScanSettings& settings = {});

}  // namespace collect
