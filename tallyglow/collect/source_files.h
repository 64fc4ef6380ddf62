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

// The incremental scan over already discovered files: skips unchanged ones
// and replaces the events of changed ones. Names that are not regular files,
// or that no longer lead to a file, are passed over; files not found keep
// their events. statContext is the provider's stat message ("stat claude file").
base::Result<CollectResult> scanFiles(store::Store& store, const model::Provider& provider,
                                      const std::vector<std::string>& files,
                                      std::string_view statContext, const FileStreamer& read,
                                      ScanProgress* progress = nullptr);

}  // namespace collect
