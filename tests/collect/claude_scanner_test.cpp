#include "tallyglow/collect/claude/claude_reader.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tests/collect/claude_lines.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::ClaudeLine;
using testing_support::output;

class ClaudeReader : public ::testing::Test {
 protected:
  std::vector<model::UsageEvent> parse(const std::string& content) {
    testing_support::writeText(path(), content);
    auto events = collect::parseClaudeFile(path());
    EXPECT_TRUE(events) << events.error().message();
    return events.value_or(std::vector<model::UsageEvent>{});
  }
  std::string path() { return m_home / "p/a.jsonl"; }
  testing_support::TempHome m_home{"Asia/Shanghai"};
};

TEST_F(ClaudeReader, TheMostCompleteLineOfAReplyCounts) {
  ClaudeLine a{.usage = output(5)}, b{.usage = output(40)}, c{.usage = output(12)};
  ClaudeLine other{.requestID = "req_2", .timestamp = "2025-01-02T03:04:06Z", .usage = output(7)};
  const auto events = parse(a.text() + b.text() + other.text() + c.text());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].OutputTokens, 40);
  // A keyed reply is its message and request ids, wherever its file lies.
  EXPECT_EQ(events[0].ID, base::sha1Hex("claude|msg_1|req_1"));
  EXPECT_EQ(events[1].OutputTokens, 7);
}

TEST_F(ClaudeReader, BuildsEventFields) {
  ClaudeLine line{.timestamp = "2025-01-02T23:30:00-05:00"};
  const auto events = parse(line.text());
  ASSERT_EQ(events.size(), 1u);
  const model::UsageEvent& e = events[0];
  EXPECT_EQ(e.Provider, "claude");
  EXPECT_EQ(e.SourceFile, path());
  EXPECT_EQ(e.Day, "2025-01-03");  // the local date in UTC+8
  EXPECT_EQ(e.Model, "claude-sonnet");
  EXPECT_EQ(e.InputTokens, 10);
  EXPECT_EQ(e.CacheWriteTokens, 20);
  EXPECT_EQ(e.CacheReadTokens, 30);
  EXPECT_EQ(e.OutputTokens, 40);
  EXPECT_EQ(e.TotalTokens, 100);
}

TEST_F(ClaudeReader, RepliesWithoutMessageIdAreTheirSessionTimeModelAndCounts) {
  ClaudeLine noRequest{.requestID = "", .model = "", .usage = R"("input_tokens":-3,"output_tokens":10)"};
  ClaudeLine noMessage{.messageID = "", .model = "   "};
  const auto events = parse("\n" + noRequest.text() + "garbage\n" + noMessage.text() + noMessage.text());
  ASSERT_EQ(events.size(), 3u);
  // Without a request id a reply is its message id alone.
  EXPECT_EQ(events[0].ID, base::sha1Hex("claude|msg_1"));
  EXPECT_EQ(events[0].Model, "unknown");
  EXPECT_EQ(events[0].InputTokens, 0);
  EXPECT_EQ(events[0].TotalTokens, 10);
  // Without a message id, identical replies are both counted, told apart by
  // their order; without a sessionId the session is the file's name.
  EXPECT_EQ(events[1].ID, base::sha1Hex("claude|a|2025-01-02T03:04:05.12Z|   |10|30|20|40|0"));
  EXPECT_EQ(events[2].ID, base::sha1Hex("claude|a|2025-01-02T03:04:05.12Z|   |10|30|20|40|1"));
  EXPECT_EQ(events[1].Model, "   ");
}

TEST_F(ClaudeReader, SubAgentRepliesInProgressLinesCount) {
  // As the parent transcript holds them: the reply nested in a progress line.
  const auto progress = [](const ClaudeLine& reply) {
    std::string nested = reply.text();
    nested.pop_back();
    return R"({"type":"progress","data":{"type":"agent_progress","message":)" + nested + "}}\n";
  };
  ClaudeLine own{.messageID = "msg_p", .requestID = "req_p", .usage = output(3)};
  ClaudeLine sub{.messageID = "msg_s", .requestID = "req_s", .usage = output(50)};
  ClaudeLine subLater{.messageID = "msg_s", .requestID = "req_s", .usage = output(60)};
  const std::string otherProgress =
      R"({"type":"progress","data":{"type":"bash_progress","message":{"type":"assistant","timestamp":"2025-01-02T03:04:05Z","requestId":"x","message":{"id":"y","usage":{"output_tokens":9}}}}})" "\n";
  const auto events = parse(own.text() + progress(sub) + progress(subLater) + otherProgress);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].OutputTokens, 60);
  // The same identity as the sub-agent file's own copy of the reply.
  EXPECT_EQ(events[1].ID, base::sha1Hex("claude|msg_s|req_s"));
}

// A reply streamed through Bedrock or a proxy: one line per content block,
// no request id, the same message id and prompt counts, and the output
// growing to its final figure on the last line.
std::string bedrockReply(const std::string& id, const std::string& minute, int finalOutput) {
  std::string text;
  const char* blocks[] = {"thinking", "text", "tool_use", "tool_use", "tool_use"};
  for (int i = 0; i < 5; ++i) {
    const bool last = i == 4;
    text += fmt::format(
        R"({{"parentUuid":"u{0}{1}","isSidechain":false,"userType":"external","cwd":"/work/app","sessionId":"s-1","version":"1.0.24","type":"assistant","message":{{"id":"{0}","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{{"type":"{2}","text":"…"}}],"stop_reason":{3},"stop_sequence":null,"usage":{{"input_tokens":4,"cache_creation_input_tokens":1337,"cache_read_input_tokens":22000,"output_tokens":{4}}}}},"uuid":"v{0}{1}","timestamp":"2025-06-01T10:{5}:0{1}.500Z"}})",
        id, i, blocks[i], last ? R"("tool_use")" : "null", last ? finalOutput : 3, minute) +
            "\n";
  }
  return text;
}

TEST_F(ClaudeReader, AStreamedReplyWithoutRequestIdCountsOnceWithItsFinalOutput) {
  const std::string transcript =
      bedrockReply("msg_bdrk_01", "00", 350) + bedrockReply("msg_bdrk_02", "01", 21);
  const auto events = parse(transcript);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].OutputTokens, 350);
  EXPECT_EQ(events[0].TotalTokens, 4 + 1337 + 22000 + 350);
  EXPECT_EQ(events[1].OutputTokens, 21);
  EXPECT_EQ(events[0].ID, base::sha1Hex("claude|msg_bdrk_01"));
}

TEST_F(ClaudeReader, OddTextAndCountsNeitherDropNorSkewALine) {
  // Text cut inside an emoji, or a byte that is not UTF-8, in content the
  // reader does not use: the usage still counts.
  std::string cut = ClaudeLine{.messageID = "cut", .usage = output(5)}.text();
  cut.insert(cut.find("\"message\""), R"("note":"cut \ud83d here",)");
  std::string raw = ClaudeLine{.messageID = "raw", .usage = output(6)}.text();
  raw.insert(raw.find("\"message\""), "\"note\":\"bad \xff\xc0 byte\",");
  // A count beyond any real usage makes the line invalid, never a wrapped total.
  ClaudeLine huge{.messageID = "huge", .usage = R"("input_tokens":9223372036854775807,"output_tokens":1)"};
  ClaudeLine ancient{.messageID = "old", .timestamp = "0001-01-01T00:00:00+14:00"};
  const auto events = parse(cut + raw + huge.text() + ancient.text());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].OutputTokens, 5);
  EXPECT_EQ(events[1].OutputTokens, 6);
}

TEST_F(ClaudeReader, SkipsLinesThatMakeNoEvent) {
  ClaudeLine counted{.messageID = "m", .requestID = "r", .usage = output(9)};
  ClaudeLine zeroLater{.messageID = "m", .requestID = "r", .usage = output(0)};
  ClaudeLine badTime{.timestamp = "2025-01-02 03:04:05"};
  ClaudeLine stringCounts{.usage = R"("input_tokens":"5","output_tokens":"6")"};
  const std::string user = R"({"type":"user","timestamp":"2025-01-02T03:04:05Z","message":{"usage":{"input_tokens":5}}})" "\n";
  const std::string nullMessage = R"({"type":"assistant","timestamp":"2025-01-02T03:04:05Z","message":null})" "\n";
  const std::string cut = counted.text().substr(0, 40);
  const auto events = parse(counted.text() + zeroLater.text() + badTime.text() + stringCounts.text() +
                            user + nullMessage + "[1,2]\n" + cut);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].OutputTokens, 9);
  EXPECT_TRUE(parse("").empty());
}

TEST_F(ClaudeReader, ReadFailuresAreErrorsAndOverlongLinesArePassedOver) {
  auto missing = collect::parseClaudeFile(m_home / "none.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open claude file \"" + (m_home / "none.jsonl") + "\": open " +
                                           (m_home / "none.jsonl") + ": no such file or directory");
  // A line too long to hold usage (a pasted screenshot inline) is passed over.
  testing_support::writeText(path(), ClaudeLine{}.text() + std::string(9 << 20, 'x') + "\n" +
                                         ClaudeLine{.messageID = "after"}.text());
  auto tooLong = collect::parseClaudeFile(path());
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->size(), 2u);
}

}  // namespace
