#pragma once
// Codex session logs. Token reports state the session's running total
// ("total_token_usage"), the call's own usage ("last_token_usage"), or both.
// Every model call counts once: a report is known by what it states, so a
// call found again (a report written twice, a fork's copy of its parent's
// history, a review's reports in its parent's log) is one event.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tallyglow/model/types.h"

namespace collect {

struct CodexMetadata {
  std::string SessionID;
  std::string ForkedFromID;
  std::string ForkTimestamp;
  std::string Cwd;  // the folder the session started in
};

struct CodexTotals {
  int64_t Input = 0;
  int64_t Cached = 0;
  int64_t Output = 0;

  friend bool operator==(const CodexTotals&, const CodexTotals&) = default;
};

struct CodexSnapshot {
  base::Instant Timestamp;
  CodexTotals Totals;
};

// A fork's start: the running total its parent had reported up to the
// fork, and whether the parent had reported past it (then nothing it
// appends changes the start; a parent that had not may still be copied).
struct CodexStart {
  CodexTotals Totals;
  bool Settled = true;
};

// The start the parent session gives up to the cutoff; nullopt when no
// file holds that session or its file cannot be read.
using InheritedResolver = std::function<std::optional<CodexStart>(const std::string& sessionID,
                                                                  const base::Instant& cutoff)>;

// The file that holds the session now, as its file, size and time in one
// text; "" when no file holds it. A fork's parent with the same text as at
// the fork's last read gives the fork the same start, unread.
using ParentStamp = std::function<std::string(const std::string& sessionID)>;

// Reads up to the first "session_meta" line; the id falls back to the path.
base::Result<CodexMetadata> readCodexMetadata(const std::string& path);

// "a-b-c-d-e-f.jsonl" gives "b-c-d-e-f"; fewer than six pieces give "".
std::string parseCodexSessionIDFromPath(const std::string& path);
// The same as a view of the path.
std::string_view codexSessionIDInPath(std::string_view path);

// The file's running totals after each report, earliest first.
base::Result<std::vector<CodexSnapshot>> readCodexSnapshots(const std::string& path);

// Without metadata, the file's own first "session_meta" line is taken (as
// readCodexMetadata reads it). With snapshots, a read of the whole file
// also gives what readCodexSnapshots would (a read from a resume point
// leaves them unset). Without a parent stamp, a fork read on from a resume
// point works its parent's total out again each time. A read says which
// parent the file waits for (ResumeScope::awaitParent): a fork whose start
// is not settled, none for any other file.
base::Result<std::vector<model::UsageEvent>> parseCodexFile(
    const std::string& path, std::optional<CodexMetadata> metadata, const InheritedResolver& resolveInherited,
    std::optional<std::vector<CodexSnapshot>>* snapshots = nullptr, const ParentStamp& parentStamp = nullptr);

}  // namespace collect
