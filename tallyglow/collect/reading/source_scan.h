#pragma once
// The incremental scan that the file-based assistants share: which sources
// changed since they were stored, and their events replaced, read on
// several threads.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "tallyglow/collect/reading/event_stream.h"
#include "tallyglow/collect/reading/scan_types.h"
#include "tallyglow/collect/reading/tree_walk.h"
#include "tallyglow/store/store.h"

namespace collect {

// True when size or modification time (whole milliseconds) differ.
bool fileChanged(const store::FileState& stored, const base::FileInfo& current);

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
//
// Where any file changed, readAlso (when given) names the files to read
// whole as well, changed or not: a file whose count depends on another
// file is read again when that one turned up or changed, and a collect
// with nothing changed asks nothing.
using ReadAlso = std::function<base::Result<std::set<std::string>>()>;
base::Result<CollectResult> scanFiles(store::Store& store, const SourceKind& kind,
                                      const std::vector<FoundFile>& files, const FileStreamer& read,
                                      const ScanSettings& settings = {}, const ReadAlso& readAlso = nullptr);

}  // namespace collect
