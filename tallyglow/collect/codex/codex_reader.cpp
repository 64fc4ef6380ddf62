#include "tallyglow/collect/codex/codex_reader.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/compile.h>

#include "base/files.h"
#include "base/saturating.h"
#include "tallyglow/collect/reading/jsonl_reader.h"
#include "tallyglow/collect/reading/event_recycler.h"
#include "tallyglow/collect/reading/events.h"

namespace collect {
namespace {

const WordFilter kMetadataLines({"session_meta"});
const WordFilter kReportLines({"token_count"});
const WordFilter kSessionLines({"session_meta", "turn_context", "token_count"});

CodexMetadata metadataOf(const Value& line) {
  const Value payload = asObject(line["payload"]);
  CodexMetadata metadata;
  metadata.SessionID = firstNonEmpty(
      {asString(payload["session_id"]), asString(payload["sessionId"]), asString(payload["id"]),
       asString(line["session_id"]), asString(line["sessionId"]), asString(line["id"])});
  metadata.ForkedFromID =
      firstNonEmpty({asString(payload["forked_from_id"]), asString(payload["forkedFromId"]),
                     asString(payload["parent_session_id"]), asString(payload["parentSessionId"])});
  metadata.ForkTimestamp = firstNonEmpty({asString(payload["timestamp"]), asString(line["timestamp"])});
  metadata.Cwd = asString(payload["cwd"]);
  return metadata;
}

// The members of a usage object that a report is read for.
enum UsageMember : size_t { kInput, kCached, kCacheRead, kOutput, kReasoning, kTotal, kUsageMembers };
using UsageMembers = std::array<Value, kUsageMembers>;
UsageMembers usageMembers(const Value& usage) {
  return usage.members<kUsageMembers>({"input_tokens", "cached_input_tokens", "cache_read_input_tokens",
                                       "output_tokens", "reasoning_output_tokens", "total_tokens"});
}

// Counts below zero read as zero (which the differences below would make of
// them anyway); a count beyond any real usage makes the report invalid.
std::optional<CodexTotals> readTotals(const UsageMembers& usage) {
  const CodexTotals totals{
      std::max<int64_t>(asInt(usage[kInput]), 0),
      std::max<int64_t>(asInt(firstPresent({usage[kCached], usage[kCacheRead]})), 0),
      std::max<int64_t>(asInt(usage[kOutput]), 0),
  };
  for (int64_t count : {totals.Input, totals.Cached, totals.Output}) {
    if (!model::plausibleCount(count)) return std::nullopt;
  }
  return totals;
}
std::optional<CodexTotals> readTotals(const Value& usage) { return readTotals(usageMembers(usage)); }

CodexTotals sum(const CodexTotals& a, const CodexTotals& b) {
  return CodexTotals{base::saturatingAdd(a.Input, b.Input), base::saturatingAdd(a.Cached, b.Cached),
                     base::saturatingAdd(a.Output, b.Output)};
}

CodexTotals clampedDifference(const CodexTotals& a, const CodexTotals& b) {
  return CodexTotals{std::max<int64_t>(base::saturatingSub(a.Input, b.Input), 0),
                     std::max<int64_t>(base::saturatingSub(a.Cached, b.Cached), 0),
                     std::max<int64_t>(base::saturatingSub(a.Output, b.Output), 0)};
}

// A token_count report's members, each object looked through once.
struct TokenCount {
  Value Timestamp;
  Value Total, Last;  // the usage objects, absent when not objects
  std::string_view Model;  // the first model the report names
};

std::optional<TokenCount> tokenCount(const Value& line) {
  const auto [type, payloadValue, timestamp, lineModel] =
      line.members<4>({"type", "payload", "timestamp", "model"});
  if (asString(type) != "event_msg") return std::nullopt;
  const auto [payloadType, infoValue, payloadModel] = asObject(payloadValue).members<3>({"type", "info", "model"});
  if (asString(payloadType) != "token_count") return std::nullopt;
  const auto [total, last, infoModel, infoModelName] =
      asObject(infoValue).members<4>({"total_token_usage", "last_token_usage", "model", "model_name"});
  return TokenCount{timestamp, asObject(total), asObject(last),
                    firstNonEmpty({asString(infoModel), asString(infoModelName), asString(payloadModel),
                                   asString(lineModel)})};
}

// A usage object as stated: the counts an event takes, and the two others
// Codex writes, which help tell one report from another.
struct CodexUsage {
  CodexTotals Counts;
  int64_t Reasoning = 0;
  int64_t Total = 0;

  // Its figures as text, written into `key` (one buffer a report, on the stack).
  std::string_view key(fmt::memory_buffer& key) const {
    key.clear();
    fmt::format_to(std::back_inserter(key), FMT_COMPILE("{}|{}|{}|{}|{}"), Counts.Input, Counts.Cached,
                   Counts.Output, Reasoning, Total);
    return {key.data(), key.size()};
  }
};

std::optional<CodexUsage> readUsage(const Value& object) {
  const UsageMembers usage = usageMembers(object);
  const auto counts = readTotals(usage);
  if (!counts) return std::nullopt;
  const int64_t reasoning = std::max<int64_t>(asInt(usage[kReasoning]), 0);
  const int64_t total = std::max<int64_t>(asInt(usage[kTotal]), 0);
  if (!model::plausibleCount(reasoning) || !model::plausibleCount(total)) return std::nullopt;
  return CodexUsage{*counts, reasoning, total};
}

CodexUsage sum(const CodexUsage& a, const CodexUsage& b) {
  return CodexUsage{sum(a.Counts, b.Counts), base::saturatingAdd(a.Reasoning, b.Reasoning),
                    base::saturatingAdd(a.Total, b.Total)};
}

bool below(const CodexTotals& a, const CodexTotals& b) {
  return a.Input < b.Input || a.Cached < b.Cached || a.Output < b.Output;
}

// Every model call counts once. A report names its call by what it states:
// the session's running total after the call (or, where only per-call
// figures are written, their sum so far) and the call's own figures. So a
// call copied into another file (a fork's history, a review's reports in
// its parent's log) is the same event there, whatever the session or file.
// The usage is the call's own figures when the report has them; a report of
// the total alone counts its difference to the total before it, or all of
// itself when the total went down (Codex started the count again). A report
// that states a running total already stated in the file is no new call (a
// report written twice, the parent's total stated again after a review).
class CodexCalls {
 public:
  // The usage of the call the report states, its identity (the same
  // wherever the report is copied) written into `identity`; nullopt when it
  // makes no event. startTotal gives the running total a session starts
  // from: zero, or for a fork its parent's total at the fork, nullopt when
  // that is unknown (the parent is gone or cannot be read); asked only by a
  // first report that states a total alone.
  using StartTotal = std::function<std::optional<CodexTotals>()>;
  std::optional<CodexTotals> next(const TokenCount& report, const StartTotal& startTotal, std::string& identity) {
    const Value& totalValue = report.Total;
    const Value& lastValue = report.Last;
    if (!totalValue.present() && !lastValue.present()) return std::nullopt;
    std::optional<CodexUsage> total, last;
    if (totalValue.present() && !(total = readUsage(totalValue))) return std::nullopt;
    if (lastValue.present() && !(last = readUsage(lastValue))) return std::nullopt;
    const bool first = !m_anyReport;
    m_anyReport = true;

    const CodexUsage running = total ? *total : sum(m_running, *last);
    const CodexTotals before = m_running.Counts;
    m_running = running;
    fmt::memory_buffer runningKey;
    if (!m_seen.insert(stableHash(running.key(runningKey))).second) return std::nullopt;

    CodexTotals usage;
    if (last) {
      usage = last->Counts;
    } else {
      // A fork's first total includes its parent's usage up to the fork,
      // unless the fork's own log holds the parent's reports before it.
      std::optional<CodexTotals> baseline = before;
      if (first) baseline = startTotal();
      if (!baseline) return std::nullopt;  // a fork whose parent is unknown: this report only sets the baseline
      usage = below(total->Counts, *baseline) ? total->Counts : clampedDifference(total->Counts, *baseline);
    }
    if (usage == CodexTotals{}) return std::nullopt;
    fmt::memory_buffer callKey;
    if (last) {
      last->key(callKey);
    } else {
      fmt::format_to(std::back_inserter(callKey), FMT_COMPILE("{}|{}|{}"), usage.Input, usage.Cached, usage.Output);
    }
    hashIDInto(identity, {"codex", {runningKey.data(), runningKey.size()}, {callKey.data(), callKey.size()}});
    return usage;
  }

  // What a read that goes on from here needs of the reports before.
  void save(StateWriter& state) const {
    for (int64_t value : {m_running.Counts.Input, m_running.Counts.Cached, m_running.Counts.Output,
                          m_running.Reasoning, m_running.Total, int64_t{m_anyReport}, int64_t(m_seen.size())}) {
      state.integer(value);
    }
    for (uint64_t seen : m_seen) state.integer(static_cast<int64_t>(seen));
  }
  bool restore(StateReader& state) {
    int64_t any = 0, seen = 0;
    if (!state.integer(m_running.Counts.Input) || !state.integer(m_running.Counts.Cached) ||
        !state.integer(m_running.Counts.Output) || !state.integer(m_running.Reasoning) ||
        !state.integer(m_running.Total) || !state.integer(any) || !state.integer(seen) || seen < 0) {
      return false;
    }
    m_anyReport = any != 0;
    for (int64_t i = 0; i < seen; ++i) {
      int64_t hash = 0;
      if (!state.integer(hash)) return false;
      m_seen.insert(static_cast<uint64_t>(hash));
    }
    return true;
  }

 private:
  CodexUsage m_running;
  // The running totals stated so far, by a hash that stays the same from
  // one read to the next.
  std::unordered_set<uint64_t> m_seen;
  bool m_anyReport = false;
};

}  // namespace

std::string_view codexSessionIDInPath(std::string_view path) {
  std::string_view name = base::baseName(path);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // The last five of its pieces between dashes, as they stand there.
  size_t at = name.size();
  for (int dashes = 0; dashes < 5; ++dashes) {
    if (at == 0) return {};
    at = name.rfind('-', at - 1);
    if (at == std::string_view::npos) return {};
  }
  return name.substr(at + 1);
}

std::string parseCodexSessionIDFromPath(const std::string& path) { return std::string(codexSessionIDInPath(path)); }

base::Result<CodexMetadata> readCodexMetadata(const std::string& path) {
  CodexMetadata metadata;
  auto read = readObjectLines(path, "codex metadata", kMetadataLines, [&](const Value& line) -> base::Result<Flow> {
    if (asString(line["type"]) != "session_meta") return Flow::next;
    metadata = metadataOf(line);
    return Flow::stop;
  });
  if (!read) return base::fail(read.error());
  if (metadata.SessionID.empty()) metadata.SessionID = parseCodexSessionIDFromPath(path);
  return metadata;
}

namespace {

// A report's running total, as a fork's parent is read for: false when the
// report states no valid total (nor a call's own figures to add).
bool advanceSnapshot(const TokenCount& report, CodexTotals& running) {
  if (report.Total.present()) {
    const auto totals = readTotals(report.Total);
    if (!totals) return false;
    running = *totals;
  } else if (report.Last.present()) {
    const auto delta = readTotals(report.Last);
    if (!delta) return false;
    running = sum(running, *delta);
  } else {
    return false;
  }
  return true;
}

// Reports with the same time keep their file order; the later one wins at a cutoff.
void sortSnapshots(std::vector<CodexSnapshot>& snapshots) {
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const CodexSnapshot& a, const CodexSnapshot& b) { return a.Timestamp < b.Timestamp; });
}

}  // namespace

base::Result<std::vector<CodexSnapshot>> readCodexSnapshots(const std::string& path) {
  std::vector<CodexSnapshot> snapshots;
  CodexTotals running;
  auto read = readObjectLines(path, "codex snapshot", kReportLines, [&](const Value& line) -> base::Result<Flow> {
    const auto report = tokenCount(line);
    if (!report) return Flow::next;
    const auto time = parseTimestamp(asString(report->Timestamp));
    if (time && advanceSnapshot(*report, running)) snapshots.push_back(CodexSnapshot{*time, running});
    return Flow::next;
  });
  if (!read) return base::fail(read.error());
  sortSnapshots(snapshots);
  return snapshots;
}

base::Result<std::vector<model::UsageEvent>> parseCodexFile(const std::string& path,
                                                            std::optional<CodexMetadata> metadata,
                                                            const InheritedResolver& resolveInherited,
                                                            std::optional<std::vector<CodexSnapshot>>* snapshots,
                                                            const ParentStamp& parentStamp) {
  // The file's first session line is usually its first line: a whole read
  // takes it as it passes it rather than by a read of its own. Where a turn
  // or a report needs it first, or the read goes on from a resume point
  // past it, it is read on its own.
  const auto knownMetadata = [&]() -> const CodexMetadata& {
    if (!metadata) metadata = readCodexMetadata(path).value_or(CodexMetadata{});
    return *metadata;
  };
  // A fork whose parent is unknown counts differently once the parent is
  // found: such a file is read whole each time it changed, never from a
  // resume point, and once more when its parent turns up (the store notes
  // the parent it waits for).
  bool parentUnknown = false;
  const auto inheritedStart = [&]() -> std::optional<CodexStart> {
    const CodexMetadata& known = knownMetadata();
    if (known.ForkedFromID.empty()) return CodexStart{};
    const auto forkTime = parseTimestamp(known.ForkTimestamp);
    return forkTime ? resolveInherited(known.ForkedFromID, *forkTime) : std::nullopt;
  };
  // The start a first report took, kept with the state and the parent's
  // file as it was: a fork read on from a resume point after its parent
  // changed before the fork (a parent still being copied, say) is read
  // whole, as a whole read counts it anew.
  std::optional<CodexTotals> startTaken;
  // A start taken before the parent had reported past the fork, or without
  // the parent: the store notes the parent it waits for.
  bool startAwaitsParent = false;
  std::string parentAsRead;
  const auto stampParent = [&] {
    if (parentStamp) parentAsRead = parentStamp(knownMetadata().ForkedFromID);
  };
  const CodexCalls::StartTotal startTotal = [&]() -> std::optional<CodexTotals> {
    const bool fork = !knownMetadata().ForkedFromID.empty();
    if (fork) stampParent();  // before the parent is read: a change after it shows next time
    const std::optional<CodexStart> start = inheritedStart();
    parentUnknown = !start.has_value();
    if (!start) {
      startAwaitsParent = fork;
      return std::nullopt;
    }
    if (fork) {
      startTaken = start->Totals;
      startAwaitsParent = !start->Settled;
    }
    return start->Totals;
  };
  CodexCalls calls;
  std::string currentModel = "unknown";
  // A turn may work in another folder than the session began in; until a
  // line needs it, the session's own folder is not known yet.
  std::optional<std::string> currentProject;
  const auto project = [&]() -> std::string& {
    if (!currentProject) currentProject = knownMetadata().Cwd;
    return *currentProject;
  };
  // Made over the events of a batch the store gave back (see EventRecycler).
  std::vector<model::UsageEvent> events = EventRecycler::take();
  size_t made = 0;
  base::LocalDayKeys days;
  std::vector<CodexSnapshot> ownSnapshots;
  CodexTotals snapshotTotal;
  // A session that grew is read from where its last read ended, with the
  // running total, the totals stated, the model and the folder as they were.
  ResumableRead resumable{.From = ResumeScope::from(path),
                          .State =
                              [&] {
                                StateWriter state;
                                calls.save(state);
                                state.text(currentModel);
                                // A whole read that met no session line: the file has none.
                                state.text(currentProject.value_or(metadata ? metadata->Cwd : std::string()));
                                const CodexTotals start = startTaken.value_or(CodexTotals{});
                                // 0: no start taken; 1: taken, settled; 2: taken, awaiting its parent.
                                const int64_t taken = !startTaken ? 0 : startAwaitsParent ? 2 : 1;
                                for (int64_t value : {taken, start.Input, start.Cached, start.Output}) {
                                  state.integer(value);
                                }
                                state.text(parentAsRead);
                                return state.take();
                              },
                          .End = std::nullopt};
  if (resumable.From != nullptr) {
    StateReader state(resumable.From->State);
    std::string resumedProject;
    int64_t taken = 0;
    CodexTotals start;
    std::string parentBefore;
    if (!calls.restore(state) || !state.text(currentModel) || !state.text(resumedProject) ||
        !state.integer(taken) || !state.integer(start.Input) || !state.integer(start.Cached) ||
        !state.integer(start.Output) || !state.text(parentBefore) || !state.atEnd()) {
      return base::fail(resumeRefused(path, "its state does not read"));
    }
    if (taken != 0) {
      startTaken = start;
      startAwaitsParent = taken == 2;
      stampParent();
      // A parent file as it was gives the same start; a parent gone since
      // keeps the start it gave, as the events counted from it stay.
      if (parentAsRead.empty() || parentAsRead != parentBefore) {
        const std::optional<CodexStart> now = inheritedStart();
        if (now && now->Totals != start) {
          return base::fail(resumeRefused(path, "the session it was forked from changed"));
        }
        if (now) startAwaitsParent = !now->Settled;
      }
    }
    // No folder may mean that the last read ended before the session line
    // (the file was empty, or that line not yet whole): the folder is then
    // the session's, as a whole read finds it.
    if (!resumedProject.empty()) currentProject = std::move(resumedProject);
  }
  // Only a whole read meets every report.
  const bool keepSnapshots = snapshots != nullptr && resumable.From == nullptr;
  auto read = readObjectLines(path, "codex", kSessionLines, [&](const Value& line) -> base::Result<Flow> {
    const std::string_view type = asString(line["type"]);
    if (type == "session_meta") {
      if (!metadata && resumable.From == nullptr) metadata = metadataOf(line);
      return Flow::next;
    }
    if (type == "turn_context") {
      const Value payload = asObject(line["payload"]);
      const std::string_view model = firstNonEmpty({asString(payload["model"]), asString(payload["info"]["model"])});
      if (!model.empty()) currentModel = model;
      if (const std::string_view cwd = asString(payload["cwd"]); !cwd.empty()) currentProject = cwd;
      return Flow::next;
    }
    const auto report = tokenCount(line);
    if (!report) return Flow::next;
    const auto time = parseTimestamp(asString(report->Timestamp));
    if (!time) return Flow::next;
    if (keepSnapshots && advanceSnapshot(*report, snapshotTotal)) {
      ownSnapshots.push_back(CodexSnapshot{*time, snapshotTotal});
    }
    const std::string_view model = firstNonEmpty({report->Model, currentModel});
    if (made == events.size()) events.emplace_back();
    model::UsageEvent& event = events[made];  // taken only once it holds a call
    fillEvent(event, model::kCodex, path, *time, model, days);
    const auto call = calls.next(*report, startTotal, event.ID);
    if (!call) return Flow::next;
    event.Project.assign(project());
    const CodexTotals& usage = *call;
    // Codex's input includes its cached part: stored as uncached input plus
    // cache read, the total is Codex's own input plus output.
    event.CacheReadTokens = std::min(usage.Cached, usage.Input);
    event.InputTokens = usage.Input - event.CacheReadTokens;
    event.OutputTokens = usage.Output;
    event.TotalTokens = base::saturatingAdd(usage.Input, usage.Output);
    ++made;
    return Flow::next;
  }, &resumable);
  if (!read) return base::fail(read.error());
  events.resize(made);
  if (resumable.End && !parentUnknown) ResumeScope::ended(path, std::move(*resumable.End));
  std::optional<AwaitedParent> awaited;
  if (startAwaitsParent) awaited = AwaitedParent{knownMetadata().ForkedFromID, parentAsRead};
  ResumeScope::awaitParent(path, std::move(awaited));
  if (keepSnapshots) {
    sortSnapshots(ownSnapshots);
    *snapshots = std::move(ownSnapshots);
  }
  return events;
}

}  // namespace collect
