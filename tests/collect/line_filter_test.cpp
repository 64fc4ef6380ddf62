// The shortcut past irrelevant lines must never change a result: every reader
// gives the same events with it as with a full parse of every line.
#include "tallyglow/collect/reading/line_filter.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/process.h"
#include "tallyglow/collect/claude/claude_reader.h"
#include "tallyglow/collect/codex/codex_reader.h"
#include "tallyglow/collect/opencode/opencode_reader.h"
#include "tests/collect/claude_lines.h"
#include "tests/collect/codex_lines.h"
#include "tests/collect/opencode_db.h"
#include "tests/collect/reference_parse.h"
#include "tests/support/test_env.h"

namespace {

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
  EXPECT_EQ(describe(collect::parseClaudeFile(path)),
            describe(testing_support::withReferenceParse([&] { return collect::parseClaudeFile(path); })));
  const auto inherit = [](const std::string&, const base::Instant&) { return std::optional(collect::CodexStart{{7, 3, 1}}); };
  auto fast = collect::readCodexMetadata(path);
  auto full = testing_support::withReferenceParse([&] { return collect::readCodexMetadata(path); });
  ASSERT_TRUE(fast && full);
  EXPECT_EQ(fast->SessionID + "|" + fast->ForkedFromID + "|" + fast->ForkTimestamp,
            full->SessionID + "|" + full->ForkedFromID + "|" + full->ForkTimestamp);
  EXPECT_EQ(describe(collect::parseCodexFile(path, *full, inherit)),
            describe(testing_support::withReferenceParse([&] { return collect::parseCodexFile(path, *full, inherit); })));
  auto fastSnapshots = collect::readCodexSnapshots(path);
  auto fullSnapshots = testing_support::withReferenceParse([&] { return collect::readCodexSnapshots(path); });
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

// OpenCode's database with SQLite's pre-test and with every part read.
void expectSameOpenCodeEvents(const std::string& path) {
  SCOPED_TRACE(path);
  auto fast = collect::parseOpenCodeDB(path);
  auto full = testing_support::withReferenceParse([&] { return collect::parseOpenCodeDB(path); });
  EXPECT_EQ(describe(fast), describe(full));
}

TEST(LineFilter, OpenCodePreTestKeepsEveryPartThatCounts) {
  TempHome home;
  const std::string path = home / "opencode.db";
  {
    OpenCodeDB db(path);
    db.message("m", R"({"role":"assistant","modelID":"gpt-x"})");
    const std::string tokens = R"("tokens":{"input":3,"output":4})";
    const std::string parts[] = {
        stepFinish(R"({"input":1})"),
        R"({"type":"step\u002dfinish",)" + tokens + "}",
        R"({"type":"\u0073tep-finish",)" + tokens + "}",
        R"({"\u0074ype":"step-finish",)" + tokens + "}",
        R"({"type":"text","text":"the step-finish part",)" + tokens + "}",
        R"({"type":"text","text":"caf\u00e9 \ud83d\ude00 日本",)" + tokens + "}",
        R"({"type":"tool","output":"\\u0073tep-finish"})",
        R"({"type":"step-finish","tokens":{"input":1e2}})",
        "not json step-finish",
        "",
    };
    int64_t time = 1735689600000;
    for (size_t i = 0; i < std::size(parts); ++i) db.part(fmt::format("p{}", i), "m", time++, parts[i]);
    ASSERT_TRUE(db.db().exec("INSERT INTO part VALUES ('blob', 'm', 's', 1735689700000, "
                             "CAST('{\"type\":\"step-finish\",\"tokens\":{\"input\":9}}' AS BLOB))"));
  }
  expectSameOpenCodeEvents(path);
  // The escaped spellings and the blob really were events.
  EXPECT_EQ(collect::parseOpenCodeDB(path)->size(), 5u);
}

// Every generated shape: the tidy one, the one shaped like real use, and a
// single long transcript.
TEST(LineFilter, GeneratedDataGivesTheSameEvents) {
  const std::vector<std::vector<std::string>> sets = {
      {"--seed", "3", "--claude-mb", "3", "--codex-mb", "2", "--opencode-mb", "0.1", "--days", "5"},
      {"--seed", "4", "--claude-mb", "4", "--codex-mb", "1", "--opencode-mb", "0.5", "--days", "30", "--shape",
       "real"},
      {"--seed", "5", "--claude-mb", "0", "--codex-mb", "0", "--opencode-mb", "0", "--days", "30", "--shape",
       "real", "--single-file-events", "20000"},
  };
  for (const auto& options : sets) {
    TempDir dir;
    std::vector<std::string> args = {"--out", dir / "data"};
    args.insert(args.end(), options.begin(), options.end());
    auto generated = base::runProcess({TALLYGLOW_BENCH_GENERATOR, args, "", std::nullopt, ""});
    ASSERT_TRUE(generated && generated->exitCode == 0);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data")) {
      if (entry.path().extension() == ".jsonl") expectSameEvents(entry.path().string());
      if (entry.path().filename() == "opencode.db") expectSameOpenCodeEvents(entry.path().string());
      ++files;
    }
    EXPECT_GT(files, 1);
  }
}

// The fuzz targets' seeds, which hold the odd lines found so far.
TEST(LineFilter, FuzzCorpusGivesTheSameEvents) {
  int files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TALLYGLOW_SOURCE_DIR) + "/testdata/fuzz/transcript_lines")) {
    expectSameEvents(entry.path().string());
    ++files;
  }
  EXPECT_GT(files, 0);
}

// The one-pass test against its plain statement: a word anywhere, or a \u
// escape that is malformed, cut off, or of one of the words' letters.
bool plainlyMayHold(std::string_view line, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  std::string letters;
  for (const std::string& word : words) letters += word;
  for (size_t at = line.find("\\u"); at != std::string_view::npos; at = line.find("\\u", at + 2)) {
    if (line.size() - at < 6) return true;
    const std::string hex(line.substr(at + 2, 4));
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return true;
    const long codePoint = std::stol(hex, nullptr, 16);
    if (codePoint < 128 && letters.find(static_cast<char>(codePoint)) != std::string::npos) return true;
  }
  return false;
}

TEST(WordFilter, AgreesWithItsPlainStatement) {
  struct Case {
    std::vector<std::string> words;
    collect::WordFilter filter;
    std::string alphabet = "antoku_cx\\u0067e5 ";
  };
  // The filters' own words, and words of two letters (each its one pair)
  // for every shape of wide scan: three groups of up to one, two and three
  // second bytes, seven and eight groups, a group of five second bytes (left
  // to the narrow scan) and more groups than the wide scan takes.
  Case cases[] = {
      {{"assistant"}, collect::WordFilter({"assistant"})},
      {{"turn_context", "token_count"}, collect::WordFilter({"turn_context", "token_count"})},
      {{"session_meta", "turn_context", "token_count"},
       collect::WordFilter({"session_meta", "turn_context", "token_count"})},
      {{"ab"}, collect::WordFilter({"ab"})},
      {{"xa", "ya"}, collect::WordFilter({"xa", "ya"}), "xyab\\u0061 "},
      {{"xa", "xb", "ya"}, collect::WordFilter({"xa", "xb", "ya"}), "xyab\\u0062 "},
      {{"xa", "xb", "xc", "ya"}, collect::WordFilter({"xa", "xb", "xc", "ya"}), "xyabc\\u0063 "},
      {{"qa", "qb", "qc", "qd", "qe"}, collect::WordFilter({"qa", "qb", "qc", "qd", "qe"}), "qabcde\\u0065 "},
      {{"xa", "ya", "za", "wa", "va", "ta", "sa"}, collect::WordFilter({"xa", "ya", "za", "wa", "va", "ta", "sa"}),
       "xyzwvtsa\\u0061 "},
      {{"ra", "sa", "ta", "va", "wa", "xa", "ya", "za"},
       collect::WordFilter({"ra", "sa", "ta", "va", "wa", "xa", "ya", "za"}), "rstvwxyza\\u0061 "},
  };
  // Lines around the 64-byte blocks' edges, of the words' own letters,
  // backslashes, u and hex digits, with a word or an escape planted now and then.
  std::mt19937 rng(11);
  int held = 0;
  for (const bool wide : {true, false}) {
    collect::setWideWordScan(wide);
    for (const Case& c : cases) {
      for (int round = 0; round < 2000; ++round) {
        std::string line(rng() % 200, ' ');
        for (char& ch : line) ch = c.alphabet[rng() % c.alphabet.size()];
        if (!line.empty() && rng() % 4 == 0) {
          const std::string& word = c.words[rng() % c.words.size()];
          line.insert(rng() % line.size(), rng() % 2 == 0 ? word : "\\u00" + fmt::format("{:02x}", word[rng() % word.size()]));
        }
        const bool expected = plainlyMayHold(line, c.words);
        held += expected;
        ASSERT_EQ(c.filter.mayHold(line), expected) << (wide ? "wide " : "") << c.words.front() << ": " << line;
      }
    }
  }
  collect::setWideWordScan(true);
  EXPECT_GT(held, 3000);  // both answers were met often
  EXPECT_LT(held, 35000);
}

#if defined(__x86_64__)
// The program asks the processor itself, and only once a line is scanned;
// its answer is the compiler's.
TEST(WordFilter, TheWideScanIsTakenWhereTheCompilerSaysTheProcessorHasIt) {
  __builtin_cpu_init();
  EXPECT_EQ(collect::wideWordScanAvailable(), __builtin_cpu_supports("avx2") != 0);
}
#endif

}  // namespace
