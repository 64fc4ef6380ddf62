#include "tallyglow/collect/claude_scanner.h"

#include <unordered_map>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/collect/discovery.h"
#include "tallyglow/collect/jsonl_reader.h"
#include "tallyglow/collect/source_files.h"

namespace collect {
namespace {

const WordFilter kAssistantLines({"assistant"});

class ClaudeScanner final : public Scanner {
 public:
  base::Result<CollectResult> Collect(store::Store& store, ScanProgress* progress) override {
    auto roots = claudeRoots();
    if (!roots) return base::fail(roots.error());
    auto files = discoverJSONLFiles(*roots);
    if (!files) return base::fail(files.error());
    return scanFiles(store, model::kClaude, *files, "stat claude file",
                     [](const std::string& path) { return parseClaudeFile(path); }, progress);
  }
};

// The reply a line carries: an assistant line itself, or a sub-agent's reply
// that the parent transcript holds nested in a progress line.
Value replyOf(const Value& line) {
  const std::string_view type = asString(line["type"]);
  if (type == "assistant") return line;
  if (type != "progress") return Value();
  const Value data = mapStringAny(line["data"]);
  if (asString(data["type"]) != "agent_progress") return Value();
  const Value nested = mapStringAny(data["message"]);
  return asString(nested["type"]) == "assistant" ? nested : Value();
}

// The event of one reply, or nullopt when it makes none. Its ID is set later.
std::optional<model::UsageEvent> claudeEvent(const Value& reply, const std::string& path) {
  const Value message = mapStringAny(reply["message"]);
  const Value usage = mapStringAny(message["usage"]);
  if (!message.present() || !usage.present()) return std::nullopt;
  const auto time = parseTimestamp(asString(reply["timestamp"]));
  if (!time) return std::nullopt;

  const int64_t input = asInt(usage["input_tokens"]);
  const int64_t cacheWrite = asInt(usage["cache_creation_input_tokens"]);
  const int64_t cacheRead = asInt(usage["cache_read_input_tokens"]);
  const int64_t output = asInt(usage["output_tokens"]);
  if (input < 1 && cacheWrite < 1 && cacheRead < 1 && output < 1) return std::nullopt;
  for (int64_t count : {input, cacheWrite, cacheRead, output}) {
    if (!model::plausibleCount(count)) return std::nullopt;
  }

  model::UsageEvent event;
  event.provider = model::kClaude;
  event.SourceFile = path;
  event.EventTime = *time;
  event.Day = localDayKey(*time);
  event.Model = asString(message["model"]);
  if (event.Model.empty()) event.Model = "unknown";
  event.InputTokens = std::max<int64_t>(input, 0);
  event.CacheReadTokens = std::max<int64_t>(cacheRead, 0);
  event.CacheWriteTokens = std::max<int64_t>(cacheWrite, 0);
  event.OutputTokens = std::max<int64_t>(output, 0);
  event.TotalTokens =
      event.InputTokens + event.CacheReadTokens + event.CacheWriteTokens + event.OutputTokens;
  return event;
}

// What identifies a reply without message and request ids: its session,
// time, model and counts. Identical ones are told apart by their order.
std::string unkeyedIdentity(const Value& reply, const model::UsageEvent& event, const std::string& path) {
  std::string_view session = asString(reply["sessionId"]);
  if (session.empty()) {
    session = base::baseName(path);
    session = session.substr(0, session.rfind('.'));
  }
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", session, base::formatUTC(event.EventTime), event.Model,
                     event.InputTokens, event.CacheReadTokens, event.CacheWriteTokens, event.OutputTokens);
}

}  // namespace

std::unique_ptr<Scanner> makeClaudeScanner() { return std::make_unique<ClaudeScanner>(); }

base::Result<std::vector<model::UsageEvent>> parseClaudeFile(const std::string& path, LineFilter filter) {
  auto reader = JsonlReader::open(path);
  if (!reader) return base::wrapFail(fmt::format("open claude file {}", base::quote(path)), reader.error());

  // Keyed replies keep their first position; a later line of the same reply
  // (a streamed reply written again, or a copy in a progress line) replaces
  // the event in place.
  std::vector<model::UsageEvent> keyed;
  std::unordered_map<std::string, size_t> keyIndex;
  std::vector<model::UsageEvent> unkeyed;
  std::unordered_map<std::string, int64_t> unkeyedSeen;
  while (reader->next()) {
    if (filter == LineFilter::skipIrrelevant && !kAssistantLines.mayHold(reader->line())) continue;
    const auto line = reader->decode();
    if (!line) continue;
    const Value reply = replyOf(*line);
    if (!reply.present()) continue;
    auto event = claudeEvent(reply, path);
    if (!event) continue;
    const std::string_view messageID = asString(reply["message"]["id"]);
    const std::string_view requestID = asString(reply["requestId"]);
    if (messageID.empty() || requestID.empty()) {
      const std::string identity = unkeyedIdentity(reply, *event, path);
      const int64_t position = unkeyedSeen[identity]++;
      event->ID = hashID({"claude", identity, std::to_string(position)});
      unkeyed.push_back(std::move(*event));
      continue;
    }
    std::string key = fmt::format("{}|{}", messageID, requestID);
    event->ID = hashID({"claude", key});
    if (auto found = keyIndex.find(key); found != keyIndex.end()) {
      keyed[found->second] = std::move(*event);
    } else {
      keyIndex.emplace(std::move(key), keyed.size());
      keyed.push_back(std::move(*event));
    }
  }
  if (reader->failed()) {
    return base::wrapFail(fmt::format("scan claude file {}", base::quote(path)), reader->error());
  }

  keyed.insert(keyed.end(), std::make_move_iterator(unkeyed.begin()),
               std::make_move_iterator(unkeyed.end()));
  return keyed;
}

}  // namespace collect
