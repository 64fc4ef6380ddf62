#pragma once
// The keys of a Claude Code transcript line that the reader acts on, read
// either from the full parse of the line or by skimming it (see json_skim.h).
// Both give the same keys for every line; the full parse is the reference
// that the skim is tested against.
//
//   ClaudeLineSkimmer skimmer;
//   ClaudeLineKeys keys;
//   if (skimmer.read(line, readable, keys)) use(keys);   // false: not an object

#include <cstdint>
#include <string>
#include <string_view>

#include "tallyglow/collect/reading/json_skim.h"
#include "tallyglow/collect/reading/json_values.h"

namespace collect {

// One reply's keys: texts are "" unless a string, counts 0 unless a number.
struct ClaudeReplyKeys {
  std::string_view Type;
  std::string_view Timestamp;
  std::string_view SessionID;
  std::string_view RequestID;
  std::string_view Cwd;  // the folder Claude Code worked in
  bool HasMessage = false;  // "message" is an object
  std::string_view MessageID;
  std::string_view Model;
  bool HasUsage = false;  // "message"."usage" is an object
  int64_t InputTokens = 0;
  int64_t CacheWriteTokens = 0;
  int64_t CacheReadTokens = 0;
  int64_t OutputTokens = 0;
};

// A line's keys, with the reply a progress line may carry in "data"."message".
struct ClaudeLineKeys {
  ClaudeReplyKeys Line;
  std::string_view DataType;
  bool HasNested = false;  // "data"."message" is an object
  ClaudeReplyKeys Nested;
};

// From the full parse of a line that is an object.
ClaudeLineKeys claudeLineKeys(const Value& line);

class ClaudeLineSkimmer {
 public:
  // The keys of a line that decodes to an object (a line that is not valid
  // JSON is repaired first, as the full parse is); false for any other line.
  // `readable` as for JsonSkimmer::start. The texts stay valid until the next read.
  bool read(std::string_view line, size_t readable, ClaudeLineKeys& keys);

 private:
  using Outcome = JsonSkimmer::Root;
  Outcome skim(std::string_view line, size_t readable, ClaudeLineKeys& keys);

  JsonSkimmer m_skimmer;
  std::string m_repaired;
};

}  // namespace collect
