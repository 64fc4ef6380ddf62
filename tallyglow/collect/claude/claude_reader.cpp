#include "tallyglow/collect/claude/claude_reader.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/files.h"
#include "tallyglow/collect/claude/claude_line_keys.h"
#include "tallyglow/collect/reading/jsonl_reader.h"
#include "tallyglow/collect/reading/event_recycler.h"
#include "tallyglow/collect/reading/events.h"

namespace collect {
namespace {

const WordFilter kAssistantLines({"assistant"});

// The reply a line carries: an assistant line itself, or a sub-agent's reply
// that the parent transcript holds nested in a progress line.
const ClaudeReplyKeys* replyOf(const ClaudeLineKeys& line) {
  if (line.Line.Type == "assistant") return &line.Line;
  if (line.Line.Type != "progress" || line.DataType != "agent_progress" || !line.HasNested) return nullptr;
  return line.Nested.Type == "assistant" ? &line.Nested : nullptr;
}

// The event of one reply made over `event`; false when it makes none. Its
// ID and project are set later.
bool claudeEvent(const ClaudeReplyKeys& reply, const std::string& path, model::UsageEvent& event,
                 base::LocalDayKeys& days) {
  if (!reply.HasMessage || !reply.HasUsage) return false;
  const auto time = parseTimestamp(reply.Timestamp);
  if (!time) return false;

  const int64_t input = reply.InputTokens;
  const int64_t cacheWrite = reply.CacheWriteTokens;
  const int64_t cacheRead = reply.CacheReadTokens;
  const int64_t output = reply.OutputTokens;
  if (input < 1 && cacheWrite < 1 && cacheRead < 1 && output < 1) return false;
  for (int64_t count : {input, cacheWrite, cacheRead, output}) {
    if (!model::plausibleCount(count)) return false;
  }

  fillEvent(event, model::kClaude, path, *time, reply.Model, days);
  event.InputTokens = std::max<int64_t>(input, 0);
  event.CacheReadTokens = std::max<int64_t>(cacheRead, 0);
  event.CacheWriteTokens = std::max<int64_t>(cacheWrite, 0);
  event.OutputTokens = std::max<int64_t>(output, 0);
  event.TotalTokens =
      event.InputTokens + event.CacheReadTokens + event.CacheWriteTokens + event.OutputTokens;
  return true;
}

// The project folder a transcript lies in (~/.claude/projects/<folder>/…),
// for replies whose lines name no working directory.
std::string projectFolderOf(const std::string& path) {
  const size_t projects = path.rfind("/projects/");
  if (projects == std::string::npos) {
    const std::string folder = base::dirName(path);
    return std::string(base::baseName(folder));
  }
  const size_t start = projects + 10;
  return path.substr(start, path.find('/', start) - start);
}

// What identifies a reply without a message id: its session,
// time, model and counts. Identical ones are told apart by their order.
std::string unkeyedIdentity(const ClaudeReplyKeys& reply, const model::UsageEvent& event, const std::string& path) {
  std::string_view session = reply.SessionID;
  if (session.empty()) {
    session = base::baseName(path);
    session = session.substr(0, session.rfind('.'));
  }
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", session, base::formatUTC(event.EventTime), event.Model,
                     event.InputTokens, event.CacheReadTokens, event.CacheWriteTokens, event.OutputTokens);
}

}  // namespace


namespace {

// Replies waiting to go to the sink, in the order they first appeared. A
// later line of a pending reply (the same reply streamed on, or copied into
// a progress line) replaces it in place when it is at least as complete:
// the store's rule, applied early. The window is flushed when full, so
// memory stays flat; a reply seen again after its flush goes out again, and
// the store keeps the more complete copy.
//
// Each reply is made over the scratch event, whose strings (and those of
// the batches the store gave back) keep their memory from reply to reply.
class PendingReplies {
 public:
  static constexpr size_t kWindow = 4096;

  explicit PendingReplies(const EventSink& sink) : m_sink(sink), m_events(EventRecycler::take()) {}

  model::UsageEvent& scratch() { return m_scratch; }

  // Adds the scratch event. A keyed reply is one with its pending copy when
  // their identities are one (their first 64 bits, as the store tells
  // replies apart).
  base::Status addScratch(bool keyed) {
    if (keyed) {
      const std::string& id = m_scratch.ID;
      uint64_t key = 0;
      std::from_chars(id.data(), id.data() + std::min<size_t>(id.size(), 16), key, 16);
      const uint32_t at = m_index.findOrAdd(key, static_cast<uint32_t>(m_used));
      if (at != m_used) {
        model::UsageEvent& pending = m_events[at];
        if (std::tie(m_scratch.OutputTokens, m_scratch.TotalTokens) >=
            std::tie(pending.OutputTokens, pending.TotalTokens)) {
          std::swap(pending, m_scratch);
        }
        return {};
      }
    }
    if (m_used < m_events.size()) {
      std::swap(m_events[m_used], m_scratch);
    } else {
      m_events.push_back(std::move(m_scratch));
    }
    ++m_used;
    return m_used >= kWindow ? flush() : base::Status{};
  }

  base::Status flush() {
    if (m_used == 0) return {};
    m_events.resize(m_used);
    std::vector<model::UsageEvent> batch = std::exchange(m_events, EventRecycler::take());
    m_used = 0;
    m_index.clear();
    return m_sink(std::move(batch));
  }

 private:
  // The window's keys and their places, in open addressing: no allocation
  // per reply, cleared in one step per window, grown as a window fills.
  class KeyIndex {
   public:
    // The place of `key`, or `place` for a key not seen in this window.
    uint32_t findOrAdd(uint64_t key, uint32_t place) {
      if (2 * (m_count + 1) > m_entries.size()) grow();
      Entry& entry = slotOf(key);
      if (entry.round == m_round) return entry.place;
      entry = Entry{key, place, m_round};
      ++m_count;
      return place;
    }
    void clear() {
      m_count = 0;
      if (++m_round == 0) {  // wrapped: every entry must read as empty again
        std::fill(m_entries.begin(), m_entries.end(), Entry{});
        m_round = 1;
      }
    }

   private:
    struct Entry {
      uint64_t key = 0;
      uint32_t place = 0;
      uint32_t round = 0;
    };
    Entry& slotOf(uint64_t key) {
      const size_t mask = m_entries.size() - 1;
      for (size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;; slot = (slot + 1) & mask) {
        Entry& entry = m_entries[slot];
        if (entry.round != m_round || entry.key == key) return entry;
      }
    }
    void grow() {
      std::vector<Entry> old = std::exchange(m_entries, std::vector<Entry>(2 * m_entries.size()));
      for (const Entry& entry : old) {
        if (entry.round == m_round) slotOf(entry.key) = entry;
      }
    }
    std::vector<Entry> m_entries = std::vector<Entry>(64);
    size_t m_count = 0;
    uint32_t m_round = 1;
  };

  const EventSink& m_sink;
  model::UsageEvent m_scratch;
  std::vector<model::UsageEvent> m_events;  // the first m_used are pending
  size_t m_used = 0;
  KeyIndex m_index;
};

}  // namespace

namespace {

// A read goes on from where the last one ended only while it has few replies
// without ids to remember; a file of many is read whole each time.
constexpr size_t kMaxUnkeyedState = 10000;

// The state carried over a resume point: how often each identity of a
// reply without ids was seen before it.
std::string encodeUnkeyed(const std::unordered_map<uint64_t, int64_t>& seen) {
  StateWriter state;
  state.integer(static_cast<int64_t>(seen.size()));
  for (const auto& [hash, count] : seen) {
    state.integer(static_cast<int64_t>(hash));
    state.integer(count);
  }
  return state.take();
}

bool decodeUnkeyed(std::string_view bytes, std::unordered_map<uint64_t, int64_t>& seen) {
  StateReader state(bytes);
  int64_t entries = 0;
  if (!state.integer(entries) || entries < 0) return false;
  for (int64_t i = 0; i < entries; ++i) {
    int64_t hash = 0, count = 0;
    if (!state.integer(hash) || !state.integer(count)) return false;
    seen[static_cast<uint64_t>(hash)] = count;
  }
  return state.atEnd();
}

}  // namespace

base::Status streamClaudeFile(const std::string& path, const EventSink& sink) {
  PendingReplies pending(sink);
  const std::string projectFolder = projectFolderOf(path);
  // How often each identity of a reply without ids was seen; by hash, so a
  // file of millions of such replies stays small. A hash shared by two
  // identities only skips a position: the identities still differ.
  std::unordered_map<uint64_t, int64_t> unkeyedSeen;
  // A file that grew is read from where its last read ended, with the
  // counts as they were there. A reply whose lines straddle that point is
  // handed over again, and the store keeps its more complete copy.
  ResumableRead resumable{.From = ResumeScope::from(path),
                          .State = [&] { return encodeUnkeyed(unkeyedSeen); },
                          .End = std::nullopt};
  if (resumable.From != nullptr && !decodeUnkeyed(resumable.From->State, unkeyedSeen)) {
    return base::fail(resumeRefused(path, "its state does not read"));
  }
  base::LocalDayKeys days;
  const auto onLine = [&](const ClaudeLineKeys& line) -> base::Result<Flow> {
    const ClaudeReplyKeys* reply = replyOf(line);
    if (reply == nullptr) return Flow::next;
    model::UsageEvent& event = pending.scratch();
    if (!claudeEvent(*reply, path, event, days)) return Flow::next;
    // A sub-agent's reply nested in a progress line works where its line does.
    const std::string_view cwd = !reply->Cwd.empty() ? reply->Cwd : line.Line.Cwd;
    event.Project.assign(cwd.empty() ? std::string_view(projectFolder) : cwd);
    // A reply is its message id with its request id, or its message id
    // alone where none is written (Bedrock, some proxies): each content
    // block of a streamed reply is a line of its own with the same ids.
    const bool keyed = !reply->MessageID.empty();
    if (!keyed) {
      const std::string identity = unkeyedIdentity(*reply, event, path);
      const int64_t position = unkeyedSeen[stableHash(identity)]++;
      hashIDInto(event.ID, {"claude", identity, std::to_string(position)});
    } else if (reply->RequestID.empty()) {
      hashIDInto(event.ID, {"claude", reply->MessageID});
    } else {
      hashIDInto(event.ID, {"claude", reply->MessageID, reply->RequestID});
    }
    if (auto added = pending.addScratch(keyed); !added) return base::fail(added.error());
    return Flow::next;
  };
  // The full parse of every line is the reference the skim is tested against.
  auto read = referenceParse()
                  ? readObjectLines(
                        path, "claude", kAssistantLines,
                        [&](const Value& line) { return onLine(claudeLineKeys(line)); }, &resumable)
                  : readLines(
                        path, "claude", kAssistantLines,
                        [&](std::string_view line, size_t readable) -> base::Result<Flow> {
                          static thread_local ClaudeLineSkimmer skimmer;
                          ClaudeLineKeys keys;
                          if (!skimmer.read(line, readable, keys)) return Flow::next;
                          return onLine(keys);
                        },
                        &resumable);
  if (!read) return read;
  if (auto flushed = pending.flush(); !flushed) return flushed;
  if (resumable.End && unkeyedSeen.size() <= kMaxUnkeyedState) ResumeScope::ended(path, std::move(*resumable.End));
  return {};
}

base::Result<std::vector<model::UsageEvent>> parseClaudeFile(const std::string& path) {
  // Everything in memory: a reply that came out twice keeps its first place
  // and its more complete copy.
  std::vector<model::UsageEvent> events;
  std::unordered_map<std::string, size_t> byID;
  auto streamed = streamClaudeFile(
      path,
      [&](std::vector<model::UsageEvent>&& batch) -> base::Status {
        for (model::UsageEvent& event : batch) {
          if (auto found = byID.find(event.ID); found != byID.end()) {
            model::UsageEvent& first = events[found->second];
            if (std::tie(event.OutputTokens, event.TotalTokens) >= std::tie(first.OutputTokens, first.TotalTokens)) {
              first = std::move(event);
            }
          } else {
            byID.emplace(event.ID, events.size());
            events.push_back(std::move(event));
          }
        }
        return {};
      });
  if (!streamed) return base::fail(streamed.error());
  return events;
}

}  // namespace collect
