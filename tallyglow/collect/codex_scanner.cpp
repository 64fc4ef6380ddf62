#include "tallyglow/collect/codex_scanner.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/files.h"
#include "base/saturating.h"
#include "tallyglow/collect/discovery.h"
#include "tallyglow/collect/jsonl_reader.h"
#include "tallyglow/collect/source_files.h"

namespace collect {
namespace {

const WordFilter kMetadataLines({"session_meta"});
const WordFilter kReportLines({"token_count"});
const WordFilter kSessionLines({"turn_context", "token_count"});

// Counts below zero read as zero (which the differences below would make of
// them anyway); a count beyond any real usage makes the report invalid.
std::optional<CodexTotals> readTotals(const Value& usage) {
  const CodexTotals totals{
      std::max<int64_t>(asInt(usage["input_tokens"]), 0),
      std::max<int64_t>(asInt(firstNonNil({usage["cached_input_tokens"], usage["cache_read_input_tokens"]})), 0),
      std::max<int64_t>(asInt(usage["output_tokens"]), 0),
  };
  for (int64_t count : {totals.Input, totals.Cached, totals.Output}) {
    if (!model::plausibleCount(count)) return std::nullopt;
  }
  return totals;
}

CodexTotals sum(const CodexTotals& a, const CodexTotals& b) {
  return CodexTotals{base::saturatingAdd(a.Input, b.Input), base::saturatingAdd(a.Cached, b.Cached),
                     base::saturatingAdd(a.Output, b.Output)};
}

CodexTotals clampedDifference(const CodexTotals& a, const CodexTotals& b) {
  return CodexTotals{std::max<int64_t>(base::saturatingSub(a.Input, b.Input), 0),
                     std::max<int64_t>(base::saturatingSub(a.Cached, b.Cached), 0),
                     std::max<int64_t>(base::saturatingSub(a.Output, b.Output), 0)};
}

bool isTokenCount(const Value& line, Value& payload) {
  if (asString(line["type"]) != "event_msg") return false;
  payload = mapStringAny(line["payload"]);
  return asString(payload["type"]) == "token_count";
}

// Per-file state of the delta computation.
struct CodexDeltas {
  CodexTotals inherited;
  CodexTotals inheritedRemaining;
  CodexTotals previous;

  // The report's new usage; nullopt for an invalid report, which changes nothing.
  std::optional<CodexTotals> next(const Value& info) {
    if (const Value total = mapStringAny(info["total_token_usage"]); total.present()) {
      const auto read = readTotals(total);
      if (!read) return std::nullopt;
      const CodexTotals current = clampedDifference(*read, inherited);
      const CodexTotals delta = clampedDifference(current, previous);
      previous = current;
      inheritedRemaining = CodexTotals{};
      return delta;
    }
    if (const Value last = mapStringAny(info["last_token_usage"]); last.present()) {
      const auto raw = readTotals(last);
      if (!raw) return std::nullopt;
      const CodexTotals delta = clampedDifference(*raw, inheritedRemaining);
      inheritedRemaining = clampedDifference(inheritedRemaining, *raw);
      previous = sum(previous, delta);
      return delta;
    }
    return CodexTotals{};
  }
};

class CodexScanner final : public Scanner {
 public:
  base::Result<CollectResult> Collect(store::Store& store, const ScanSettings& settings) override {
    auto roots = codexRoots();
    if (!roots) return base::fail(roots.error());
    auto files = discoverJSONLFiles(*roots, settings.Jobs);
    if (!files) return base::fail(files.error());

    // Which file holds each session is needed only to resolve a fork, so
    // every file's metadata is read when the first fork asks, not on every
    // collect: an unchanged file is then never opened.
    std::once_flag sessionsRead;
    std::unordered_map<std::string, std::string> sessionFiles;
    const auto sessionFile = [&](const std::string& sessionID) -> const std::string* {
      std::call_once(sessionsRead, [&] {
        for (const FoundFile& file : *files) {
          const CodexMetadata metadata = readCodexMetadata(file.Path).value_or(CodexMetadata{});
          if (!metadata.SessionID.empty()) sessionFiles[metadata.SessionID] = file.Path;
        }
      });
      const auto found = sessionFiles.find(sessionID);
      return found == sessionFiles.end() ? nullptr : &found->second;
    };

    // Files are read on several threads; a parent's reports are read once.
    std::unordered_map<std::string, std::vector<CodexSnapshot>> snapshotCache;
    std::mutex cacheLock;
    const InheritedResolver resolveInherited = [&](const std::string& sessionID,
                                                   const base::Instant& cutoff) {
      const std::string* file = sessionFile(sessionID);
      if (file == nullptr) return CodexTotals{};
      const std::lock_guard lock(cacheLock);
      auto cached = snapshotCache.find(*file);
      if (cached == snapshotCache.end()) {
        auto snapshots = readCodexSnapshots(*file).value_or(std::vector<CodexSnapshot>{});
        cached = snapshotCache.emplace(*file, std::move(snapshots)).first;
      }
      CodexTotals totals;
      for (const CodexSnapshot& snapshot : cached->second) {
        if (snapshot.Timestamp > cutoff) break;
        totals = snapshot.Totals;
      }
      return totals;
    };

    return scanFiles(store, transcriptFiles(model::kCodex), *files,
                     wholeFile([&](const std::string& path) {
      const CodexMetadata metadata = readCodexMetadata(path).value_or(CodexMetadata{});
      return parseCodexFile(path, metadata, resolveInherited);
    }), settings);
  }
};

}  // namespace

std::unique_ptr<Scanner> makeCodexScanner() { return std::make_unique<CodexScanner>(); }

std::string parseCodexSessionIDFromPath(const std::string& path) {
  std::string_view name = base::baseName(path);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t dash = name.find('-', start);
    pieces.push_back(name.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() < 6) return {};
  std::string id;
  for (size_t i = pieces.size() - 5; i < pieces.size(); ++i) {
    if (i > pieces.size() - 5) id += '-';
    id += pieces[i];
  }
  return id;
}

base::Result<CodexMetadata> readCodexMetadata(const std::string& path, LineFilter filter) {
  CodexMetadata metadata;
  auto read = readObjectLines(path, "codex metadata", kMetadataLines, filter, [&](const Value& line) -> base::Result<Flow> {
    if (asString(line["type"]) != "session_meta") return Flow::next;
    const Value payload = mapStringAny(line["payload"]);
    metadata.SessionID = firstNonEmpty(
        {asString(payload["session_id"]), asString(payload["sessionId"]), asString(payload["id"]),
         asString(line["session_id"]), asString(line["sessionId"]), asString(line["id"])});
    metadata.ForkedFromID =
        firstNonEmpty({asString(payload["forked_from_id"]), asString(payload["forkedFromId"]),
                       asString(payload["parent_session_id"]), asString(payload["parentSessionId"])});
    metadata.ForkTimestamp = firstNonEmpty({asString(payload["timestamp"]), asString(line["timestamp"])});
    return Flow::stop;
  });
  if (!read) return base::fail(read.error());
  if (metadata.SessionID.empty()) metadata.SessionID = parseCodexSessionIDFromPath(path);
  return metadata;
}

base::Result<std::vector<CodexSnapshot>> readCodexSnapshots(const std::string& path, LineFilter filter) {
  std::vector<CodexSnapshot> snapshots;
  CodexTotals running;
  auto read = readObjectLines(path, "codex snapshot", kReportLines, filter, [&](const Value& line) -> base::Result<Flow> {
    Value payload;
    if (!isTokenCount(line, payload)) return Flow::next;
    const Value info = mapStringAny(payload["info"]);
    const auto time = parseTimestamp(asString(line["timestamp"]));
    if (!time) return Flow::next;
    if (const Value total = mapStringAny(info["total_token_usage"]); total.present()) {
      const auto totals = readTotals(total);
      if (!totals) return Flow::next;
      running = *totals;
    } else if (const Value last = mapStringAny(info["last_token_usage"]); last.present()) {
      const auto delta = readTotals(last);
      if (!delta) return Flow::next;
      running = sum(running, *delta);
    } else {
      return Flow::next;
    }
    snapshots.push_back(CodexSnapshot{*time, running});
    return Flow::next;
  });
  if (!read) return base::fail(read.error());
  // Reports with the same time keep their file order; the later one wins at a cutoff.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const CodexSnapshot& a, const CodexSnapshot& b) { return a.Timestamp < b.Timestamp; });
  return snapshots;
}

base::Result<std::vector<model::UsageEvent>> parseCodexFile(const std::string& path,
                                                            const CodexMetadata& metadata,
                                                            const InheritedResolver& resolveInherited,
                                                            LineFilter filter) {
  CodexDeltas deltas;
  if (!metadata.ForkedFromID.empty()) {
    if (const auto forkTime = parseTimestamp(metadata.ForkTimestamp)) {
      deltas.inherited = resolveInherited(metadata.ForkedFromID, *forkTime);
    }
  }
  deltas.inheritedRemaining = deltas.inherited;
  std::string currentModel = "unknown";
  std::vector<model::UsageEvent> events;
  // A report is identified by its session and the running totals after it,
  // so a session moved to archived_sessions, or copied into another file,
  // is the same usage; identical totals are told apart by their order.
  std::unordered_map<std::string, int64_t> seenTotals;
  auto read = readObjectLines(path, "codex", kSessionLines, filter, [&](const Value& line) -> base::Result<Flow> {
    const std::string_view type = asString(line["type"]);
    if (type == "turn_context") {
      const Value payload = mapStringAny(line["payload"]);
      const std::string_view model = firstNonEmpty({asString(payload["model"]), asString(payload["info"]["model"])});
      if (!model.empty()) currentModel = model;
      return Flow::next;
    }
    Value payload;
    if (!isTokenCount(line, payload)) return Flow::next;
    const Value info = mapStringAny(payload["info"]);
    const auto time = parseTimestamp(asString(line["timestamp"]));
    if (!time) return Flow::next;
    const std::string_view model = firstNonEmpty({asString(info["model"]), asString(info["model_name"]),
                                                  asString(payload["model"]), asString(line["model"]), currentModel});
    const auto delta = deltas.next(info);
    if (!delta || *delta == CodexTotals{}) return Flow::next;

    const std::string running = fmt::format("{}|{}|{}|{}", metadata.SessionID, deltas.previous.Input,
                                            deltas.previous.Cached, deltas.previous.Output);
    model::UsageEvent event = newEvent(model::kCodex, path, *time, model);
    event.ID = hashID({"codex", running, std::to_string(seenTotals[running]++)});
    // Codex's input includes its cached part: stored as uncached input plus
    // cache read, the total is Codex's own input plus output.
    event.CacheReadTokens = std::min(delta->Cached, delta->Input);
    event.InputTokens = delta->Input - event.CacheReadTokens;
    event.OutputTokens = delta->Output;
    event.TotalTokens = base::saturatingAdd(delta->Input, delta->Output);
    events.push_back(std::move(event));
    return Flow::next;
  });
  if (!read) return base::fail(read.error());
  return events;
}

}  // namespace collect
