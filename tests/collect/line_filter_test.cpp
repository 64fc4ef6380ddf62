// The shortcut past irrelevant lines must never change a result: every reader
// gives the same events with it as with a full parse of every line.
#include "tallyglow/collect/line_filter.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/process.h"
#include "tallyglow/collect/claude_scanner.h"
#include "tallyglow/collect/codex_scanner.h"
#include "tests/collect/claude_lines.h"
#include "tests/collect/codex_lines.h"
#include "tests/support/test_env.h"

namespace {

using collect::LineFilter;
using namespace testing_support;

std::string describe(const base::Result<std::vector<model::UsageEvent>>& events) {
  if (!events) return "error: " + events.error().message();
  std::string text;
  for (const auto& e : *events) {
    text += fmt::format("{} {} {} {} {}/{}/{}/{}={}\n", e.ID, base::formatUTC(e.EventTime), e.Day, e.Model,
                        e.InputTokens, e.CacheReadTokens, e.CacheWriteTokens, e.OutputTokens, e.TotalTokens);
  }
  return text;
}

// Both readers of a file, with and without the shortcut.
void expectSameEvents(const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(describe(collect::parseClaudeFile(path, LineFilter::skipIrrelevant)),
            describe(collect::parseClaudeFile(path, LineFilter::parseAll)));
  const auto inherit = [](const std::string&, const base::Instant&) { return collect::CodexTotals{7, 3, 1}; };
  auto fast = collect::readCodexMetadata(path, LineFilter::skipIrrelevant);
  auto full = collect::readCodexMetadata(path, LineFilter::parseAll);
  ASSERT_TRUE(fast && full);
  EXPECT_EQ(fast->SessionID + "|" + fast->ForkedFromID + "|" + fast->ForkTimestamp,
            full->SessionID + "|" + full->ForkedFromID + "|" + full->ForkTimestamp);
  EXPECT_EQ(describe(collect::parseCodexFile(path, *full, inherit, LineFilter::skipIrrelevant)),
            describe(collect::parseCodexFile(path, *full, inherit, LineFilter::parseAll)));
  auto fastSnapshots = collect::readCodexSnapshots(path, LineFilter::skipIrrelevant);
  auto fullSnapshots = collect::readCodexSnapshots(path, LineFilter::parseAll);
  ASSERT_TRUE(fastSnapshots && fullSnapshots);
  ASSERT_EQ(fastSnapshots->size(), fullSnapshots->size());
  for (size_t i = 0; i < fastSnapshots->size(); ++i) {
    EXPECT_EQ((*fastSnapshots)[i].Totals, (*fullSnapshots)[i].Totals);
  }
}

TEST(LineFilter, TrickyLinesGiveTheSameEvents) {
  TempHome home;
  const std::string usage = R"("usage":{"input_tokens":5,"output_tokens":6})";
  const std::string lines[] = {
      // Escaped letters spell the type: must be parsed.
      R"({"type":"\u0061ssistant","timestamp":"2025-01-02T03:04:05Z","message":{)" + usage + "}}",
      R"({"type":"assist\u0061nt","requestId":"r","timestamp":"2025-01-02T03:04:06Z","message":{"id":"m",)" + usage + "}}",
      R"({"\u0074ype":"assistant","timestamp":"2025-01-02T03:04:07Z","message":{)" + usage + "}}",
      R"({"type":"\u0041ssistant","timestamp":"2025-01-02T03:04:08Z","message":{)" + usage + "}}",
      // An escaped backslash followed by u is plain text, not an escape.
      R"({"type":"\\u0061ssistant","timestamp":"2025-01-02T03:04:09Z","message":{)" + usage + "}}",
      // Control-character escapes only: skippable, and makes nothing.
      R"({"type":"user","message":{"content":"\u001b[31mred\u001b[0m \n"}})",
      R"({"type":"user","message":{"content":"truncated \u00"}})",
      R"({"type":"user","message":{"content":"mentions the assistant"}})",
      // Codex words, plain and escaped.
      codexMeta("s-1", "p-1").substr(0, codexMeta("s-1", "p-1").size() - 1),
      R"({"type":"\u0073ession_meta","payload":{"id":"escaped"}})",
      R"({"type":"turn\u005fcontext","payload":{"model":"escaped-model"}})",
      R"({"timestamp":"2025-01-02T10:00:00Z","type":"event_msg","payload":{"type":"token\u005fcount","info":{"total_token_usage":{"input_tokens":9}}}})",
      codexTotal("2025-01-02T10:01:00Z", 20).substr(0, codexTotal("2025-01-02T10:01:00Z", 20).size() - 1),
      R"({"type":"response_item","payload":{"text":"\u00e9t\u00e9 \ud83d\ude00"}})",
      "not json at all \\",
      "",
  };
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  writeText(home / "tricky.jsonl", file);
  expectSameEvents(home / "tricky.jsonl");
  // The escaped lines really were events.
  EXPECT_EQ(collect::parseClaudeFile(home / "tricky.jsonl")->size(), 3u);  // "\u0041" is a capital A
  EXPECT_EQ(collect::readCodexMetadata(home / "tricky.jsonl")->SessionID, "s-1");
}

TEST(LineFilter, GeneratedDataGivesTheSameEvents) {
  TempDir dir;
  base::ProcessRequest generate{TALLYGLOW_BENCH_GENERATOR,
                             {"--out", dir / "data", "--seed", "3", "--claude-mb", "3", "--codex-mb", "2",
                              "--opencode-mb", "0.1", "--days", "5"},
                             "", std::nullopt, ""};
  auto generated = base::runProcess(generate);
  ASSERT_TRUE(generated && generated->exitCode == 0);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data")) {
    if (entry.path().extension() != ".jsonl") continue;
    expectSameEvents(entry.path().string());
    ++files;
  }
  EXPECT_GT(files, 10);
}

TEST(FindWord, AgreesWithAPlainSearch) {
  std::mt19937 rng(5);
  const std::string alphabet = "ab\\u_ntcs";
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 80, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    std::string needle(2 + rng() % 4, ' ');
    for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    const size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    ASSERT_EQ(collect::findWord(text, needle, from), std::string_view(text).find(needle, from))
        << text << " / " << needle << " from " << from;
  }
}

}  // namespace
