// Skimming a line must read exactly what the full parse reads: the same keys
// from every valid line, and no keys from every line the full parse refuses.
#include "tallyglow/collect/reading/json_skim.h"

#include <random>

#include <gtest/gtest.h>

#include "tallyglow/collect/claude/claude_line_keys.h"
#include "tallyglow/collect/reading/jsonl_reader.h"

namespace {

using collect::ClaudeLineKeys;
using collect::ClaudeReplyKeys;

std::string describe(const ClaudeReplyKeys& k) {
  return fmt::format("type={:?} time={:?} session={:?} request={:?} message={} id={:?} model={:?} usage={} {}/{}/{}/{}",
                     k.Type, k.Timestamp, k.SessionID, k.RequestID, k.HasMessage, k.MessageID, k.Model, k.HasUsage,
                     k.InputTokens, k.CacheWriteTokens, k.CacheReadTokens, k.OutputTokens);
}

std::string describe(const ClaudeLineKeys& k) {
  return describe(k.Line) + fmt::format(" data={:?} nested={} ", k.DataType, k.HasNested) + describe(k.Nested);
}

std::string fullParse(const std::string& line) {
  const auto value = collect::decodeLine(line);
  // "null" is an object with no keys, which makes no reply either.
  if (!value || !value->present()) return "none";
  return describe(collect::claudeLineKeys(*value));
}

std::string skimmed(const std::string& line) {
  static collect::ClaudeLineSkimmer skimmer;
  std::string padded = line;
  padded.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  ClaudeLineKeys keys;
  if (!skimmer.read(padded, padded.capacity(), keys)) return "none";
  return describe(keys);
}

void expectSameKeys(const std::string& line) {
  EXPECT_EQ(skimmed(line), fullParse(line)) << (line.size() > 300 ? line.substr(0, 300) + "..." : line);
}

const std::string kReply =
    R"({"message":{"id":"msg_1","model":"m","usage":{"input_tokens":1,"cache_creation_input_tokens":2,)"
    R"("cache_read_input_tokens":3,"output_tokens":4}},"requestId":"req_1","type":"assistant",)"
    R"("timestamp":"2025-01-02T03:04:05Z","sessionId":"s"})";

TEST(JsonSkim, ReadsTheSameKeysAsTheFullParse) {
  const std::string nested = R"({"type":"progress","data":{"type":"agent_progress","message":)" + kReply + "}}";
  const std::string lines[] = {
      kReply,
      nested,
      // The last of duplicate keys wins, also when it is not an object.
      R"({"type":"user","message":{"usage":{"output_tokens":9}},"type":"assistant","message":{"id":"x"}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":9},"usage":7}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":9}},"message":"gone"})",
      R"({"type":"progress","data":{"type":"agent_progress","message":)" + kReply + R"(},"data":[]})",
      R"({"type":"progress","data":{"message":)" + kReply + R"(,"message":{"type":"assistant"},"type":"agent_progress"}})",
      // Keys spelled with escapes, or in another case.
      R"({"typ\u0065":"\u0061ssistant","message":{"\u0075sage":{"output_tokens":5}}})",
      R"({"Type":"assistant","message":{"usage":{"Output_tokens":5,"output_tokens":6}}})",
      // Counts of every kind.
      R"({"message":{"usage":{"input_tokens":1.9,"output_tokens":-2.5,"cache_read_input_tokens":1e3}}})",
      R"({"message":{"usage":{"input_tokens":9223372036854775807,"output_tokens":9223372036854775808}}})",
      R"({"message":{"usage":{"input_tokens":-9223372036854775808,"output_tokens":1e300}}})",
      R"({"message":{"usage":{"input_tokens":"5","output_tokens":null,"cache_read_input_tokens":true}}})",
      R"({"message":{"usage":{"input_tokens":-0,"output_tokens":0.0,"cache_read_input_tokens":1E+2}}})",
      // Texts that are not strings, and escapes in wanted texts.
      R"({"type":["assistant"],"timestamp":5,"sessionId":{"a":1},"requestId":null})",
      R"({"type":"assistant","message":{"id":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00","model":"\u0000"}})",
      // Roots that are not objects, and empty ones.
      "null", "[]", "[1,2]", "\"assistant\"", "42", "true", "{}", " { } ", "", "   ",
      // Whitespace JSON allows, and what it does not.
      "{\t\"type\" :\r\n\"assistant\" }", "{\"type\":\"assistant\"\f}", "\xEF\xBB\xBF{\"type\":\"assistant\"}",
      // Structure broken inside values nobody reads.
      R"({"type":"assistant","x":{"a":1,}})", R"({"type":"assistant","x":{"a" 1}})",
      R"({"type":"assistant","x":{"a":1 "b":2}})", R"({"type":"assistant","x":[1,2}})",
      R"({"type":"assistant","x":{"b":1]})", R"({"type":"assistant","x":[,1]})", R"({"type":"assistant","x":[1,]})",
      R"({"type":"assistant","x":[1 2]})", R"({"type":"assistant","x":{:1}})", R"({"type":"assistant","x":{"a":}})",
      R"({"type":"assistant","x":{1:2}})", R"({"type":"assistant","x":[}})", R"({"type":"assistant","x":{]})",
      R"({"type":"assistant"} x)", R"({"type":"assistant"}})", R"({"type":"assistant"}])", R"({"type":"assistant"},)",
      R"({"type":"assistant"} {})", R"({"type":"assistant")", R"({"type":"assistant",)", R"({"type":"assistant","x")",
      R"({"type":"assistant","x":"open)", R"({"type":"assistant",,"x":1})", R"({"type" "assistant"})",
      // Literals and numbers nobody reads.
      R"({"type":"assistant","x":tru})", R"({"type":"assistant","x":truex})", R"({"type":"assistant","x":nul})",
      R"({"type":"assistant","x":[true,false,null]})", R"({"type":"assistant","x":True})",
      R"({"type":"assistant","x":01})", R"({"type":"assistant","x":1.})", R"({"type":"assistant","x":-})",
      R"({"type":"assistant","x":1e})", R"({"type":"assistant","x":.5})", R"({"type":"assistant","x":+1})",
      R"({"type":"assistant","x":18446744073709551616})", R"({"type":"assistant","x":1e400})",
      R"({"type":"assistant","x":1x})", R"({"type":"assistant","x":0x10})", R"({"type":"assistant","x":NaN})",
      R"({"type":"assistant","x":-1.5e-400})", R"({"type":"assistant","x":18446744073709551615})",
      // Escapes in strings nobody reads, and in keys.
      R"({"type":"assistant","x":"\q"})", R"({"type":"assistant","x":"\u12"})", R"({"type":"assistant","x":"\u12G4"})",
      R"({"type":"assistant","x":"\ud800"})", R"({"type":"assistant","x":"\udc00"})",
      R"({"type":"assistant","x":"\ud800\u0041"})", R"({"type":"assistant","x":"\ud800\ud800"})",
      R"({"type":"assistant","x":"\ud800\udc00\\"})", R"({"type":"assistant","x":"\\\"\/"})",
      R"({"type":"assistant","x":"\uDBFF\uDFFF"})", R"({"type":"assistant","x":"\uD800x"})",
      R"({"type":"assistant","x":"\"})", R"({"type":"assistant","\q":1})", R"({"type":"assistant","\ud800":1})",
      R"({"type":"assistant","x\u0000":1})", "{\"type\":\"assistant\",\"x\":\"tab\there\"}",
      "{\"type\":\"assistant\",\"x\":\"\x01\"}", "{\"type\":\"assistant\",\"x\":\"\x7f\"}",
      // Broken text that is repaired first, in read and in skipped strings.
      "{\"type\":\"assistant\",\"x\":\"\xff\xfe\",\"message\":{\"usage\":{\"output_tokens\":3}}}",
      "{\"type\":\"assistant\",\"message\":{\"model\":\"caf\xc3\",\"usage\":{\"output_tokens\":3}}}",
      R"({"type":"assistant","x":"cut \ud83d","message":{"usage":{"output_tokens":3}}})",
      R"({"type":"assistant","message":{"model":"cut \ud83d","usage":{"output_tokens":3}}})",
  };
  for (const std::string& line : lines) expectSameKeys(line);
}

TEST(JsonSkim, NestingIsRefusedAtTheSameDepth) {
  for (int depth = 1015; depth <= 1030; ++depth) {
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
      std::string inner = "1";
      for (int i = 0; i < depth; ++i) inner = open + inner + close;
      expectSameKeys(R"({"type":"assistant","x":)" + inner + "}");
      expectSameKeys(R"({"type":"progress","data":{"message":{"message":)" + inner + "}}}");
    }
  }
}

TEST(JsonSkim, CheckStringAgreesWithTheFullParseOnRandomEscapes) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"a", "\\", "\\\\", "\\\"", "\\/", "\\n", "\\u", "\\u00e9", "\\ud83d", "\\ude00",
                                "\\uD800", "\\uDFFF", "\\uZZZZ", "\\u12", "0", "f", "F", "g", "é", "\\x"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 6); n >= 0; --n) text += pieces[rng() % std::size(pieces)];
    // Close the string where the full parse would: after an even run of backslashes.
    const std::string line = R"({"type":"assistant","x":")" + text + R"("})";
    expectSameKeys(line);
    if (HasFailure()) return;
  }
}

// Realistic lines with random damage: whatever the damage, both read the same.
TEST(JsonSkim, DamagedLinesGiveTheSameKeys) {
  const std::string seeds[] = {
      kReply,
      R"({"parentUuid":"p","message":{"role":"assistant","content":[{"type":"text","text":"caf\u00e9 \"quoted\"\n"},)"
      R"({"type":"tool_use","input":{"command":"ls -la","n":[1,2.5,-3e2,true,false,null]}}],"id":"msg_2",)"
      R"("usage":{"input_tokens":10,"output_tokens":20}},"requestId":"req_2","type":"assistant",)"
      R"("timestamp":"2025-03-04T05:06:07Z"})",
      R"({"type":"progress","data":{"type":"agent_progress","message":)" + kReply + "}}",
      R"({"type":"user","message":{"content":[{"type":"tool_result","content":"assistant output_tokens \u0041"}]}})",
  };
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefnrtl-+.eE \t\x01\xff\xc3\xa9";
  std::mt19937 rng(7);
  for (int round = 0; round < 30000; ++round) {
    std::string line = seeds[rng() % std::size(seeds)];
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !line.empty(); --edits) {
      const size_t at = rng() % line.size();
      switch (rng() % 4) {
        case 0:
          line.erase(at, 1 + rng() % 3);
          break;
        case 1:
          line.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          line[at] = alphabet[rng() % alphabet.size()];
          break;
        default: {
          const size_t from = rng() % line.size();
          line.insert(at, line.substr(from, 1 + rng() % 12));
        }
      }
    }
    expectSameKeys(line);
    if (HasFailure()) return;
  }
}

}  // namespace
