#include "tallyglow/collect/claude_scanner.h"

#include <unordered_map>

#include "base/quote.h"
#include "tallyglow/collect/discovery.h"
#include "tallyglow/collect/jsonl_reader.h"
#include "tallyglow/collect/source_files.h"

namespace collect {
namespace {

const WordFilter kAssistantLines({"assistant"});

class ClaudeScanner final : public Scanner {
 public:
  base::Result<CollectResult> Collect(store::Store& store) override {
    auto roots = claudeRoots();
    if (!roots) return base::fail(roots.error());
    auto files = discoverJSONLFiles(*roots);
    if (!files) return base::fail(files.error());
    return scanFiles(store, model::kClaude, *files, "stat claude file",
                     [](const std::string& path) { return parseClaudeFile(path); });
  }
  model::Provider Provider() const override { return model::kClaude; }
};

// The event of one "assistant" line, or nullopt when the line makes none.
std::optional<model::UsageEvent> claudeEvent(const Value& line, const std::string& path,
                                             int64_t lineNumber) {
  if (asString(line["type"]) != "assistant") return std::nullopt;
  const Value message = mapStringAny(line["message"]);
  const Value usage = mapStringAny(message["usage"]);
  if (!message.present() || !usage.present()) return std::nullopt;
  const auto time = parseTimestamp(asString(line["timestamp"]));
  if (!time) return std::nullopt;

  const int64_t input = asInt(usage["input_tokens"]);
  const int64_t cacheWrite = asInt(usage["cache_creation_input_tokens"]);
  const int64_t cacheRead = asInt(usage["cache_read_input_tokens"]);
  const int64_t output = asInt(usage["output_tokens"]);
  if (input < 1 && cacheWrite < 1 && cacheRead < 1 && output < 1) return std::nullopt;

  model::UsageEvent event;
  event.ID = hashID({"claude", path, std::to_string(lineNumber)});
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

}  // namespace

std::unique_ptr<Scanner> makeClaudeScanner() { return std::make_unique<ClaudeScanner>(); }

base::Result<std::vector<model::UsageEvent>> parseClaudeFile(const std::string& path, LineFilter filter) {
  auto reader = JsonlReader::open(path);
  if (!reader) return base::wrapFail(fmt::format("open claude file {}", base::quote(path)), reader.error());

  // Keyed replies keep their first position; a later line of the same reply
  // replaces the event in place.
  std::vector<model::UsageEvent> keyed;
  std::unordered_map<std::string, size_t> keyIndex;
  std::vector<model::UsageEvent> unkeyed;
  int64_t lineNumber = 0;
  while (reader->next()) {
    ++lineNumber;
    if (filter == LineFilter::skipIrrelevant && !kAssistantLines.mayHold(reader->line())) continue;
    const auto line = reader->decode();
    if (!line) continue;
    auto event = claudeEvent(*line, path, lineNumber);
    if (!event) continue;
    const std::string_view messageID = asString((*line)["message"]["id"]);
    const std::string_view requestID = asString((*line)["requestId"]);
    if (messageID.empty() || requestID.empty()) {
      unkeyed.push_back(std::move(*event));
      continue;
    }
    std::string key = fmt::format("{}:{}", messageID, requestID);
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

  for (model::UsageEvent& event : keyed) {
    event.ID = hashID({"claude", path, event.Model, base::formatUTC(event.EventTime),
                       std::to_string(event.TotalTokens)});
  }
  keyed.insert(keyed.end(), std::make_move_iterator(unkeyed.begin()),
               std::make_move_iterator(unkeyed.end()));
  return keyed;
}

}  // namespace collect
