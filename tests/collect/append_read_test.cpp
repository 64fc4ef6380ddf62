// A transcript that grew is read from where its last read ended: the store
// must end up exactly as a whole read of the final file leaves it, and any
// doubt about the file reads it whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/collect/claude_lines.h"
#include "tests/collect/codex_lines.h"
#include "tests/support/test_env.h"

namespace {

using ::testing::HasSubstr;
using namespace testing_support;

// The store's figures, independent of where the files lay.
constexpr const char* kEvents =
    "SELECT printf('%016x', e.identity), e.day, e.unix_time, m.name, e.input_tokens, e.cache_read_tokens, "
    "e.cache_write_tokens, e.output_tokens, e.total_tokens, COALESCE(p.path, '') FROM events AS e "
    "JOIN models AS m ON m.id = e.model_id LEFT JOIN projects AS p ON p.id = e.project_id ORDER BY "
    "e.identity";
constexpr const char* kDaySums = "SELECT * FROM day_sums ORDER BY 1, 2, 3, 4, 5";

// Steps change a transcript between collects; the last state of the file is
// also collected at once into a fresh store.
class AppendRead : public ::testing::Test {
 protected:
  struct Collected {
    std::string out;
    std::string events;
    std::string daySums;
  };

  // The transcript of a provider, under its own root for each store.
  std::string transcript(const std::string& root, const std::string& provider) const {
    return provider == "claude"
               ? root + "/projects/p/5b9c.jsonl"
               : root +
                     "/sessions/2025/01/"
                     "rollout-2025-01-02T10-00-00-0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
  }

  Collected collect(const std::string& root, const std::string& provider) {
    home.env().set(provider == "claude" ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME", root);
    const std::string db = root + "/t.db";
    auto run = runTallyglow({"collect", "--provider", provider, "--db", db});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return {run.out, queryRows(db, kEvents), queryRows(db, kDaySums)};
  }

  // Runs the steps, collecting after each; returns the last collect's
  // output after checking the store against a whole read.
  std::string appendAndCompare(const std::string& provider,
                               const std::vector<std::function<void(const std::string& path)>>& steps) {
    const std::string run = std::to_string(++m_runs);
    const std::string grown = home / ("grown" + run);
    const std::string path = transcript(grown, provider);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Collected last;
    for (const auto& step : steps) {
      step(path);
      last = collect(grown, provider);
    }
    // The whole tree, with any other file a step wrote beside the transcript.
    const std::string whole = home / ("whole" + run);
    const std::string tree = provider == "claude" ? "/projects" : "/sessions";
    std::filesystem::create_directories(whole);
    std::filesystem::copy(grown + tree, whole + tree, std::filesystem::copy_options::recursive);
    const Collected reference = collect(whole, provider);
    EXPECT_EQ(last.events, reference.events);
    EXPECT_EQ(last.daySums, reference.daySums);
    EXPECT_NE(reference.events, "");
    return last.out;
  }

  static std::function<void(const std::string&)> append(std::string text) {
    return [text = std::move(text)](const std::string& path) {
      std::FILE* file = std::fopen(path.c_str(), "ab");
      ASSERT_NE(file, nullptr);
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    };
  }
  // The same length of other bytes at an offset, in the same file.
  static std::function<void(const std::string&)> overwriteAt(long offset, std::string text) {
    return [offset, text = std::move(text)](const std::string& path) {
      std::FILE* file = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      std::fseek(file, offset, SEEK_SET);
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    };
  }
  static std::function<void(const std::string&)> rewrite(std::string text) {
    return [text = std::move(text)](const std::string& path) {
      // A new file in its place, as an editor or a rewrite leaves it.
      writeText(path + ".new", text);
      std::filesystem::rename(path + ".new", path);
    };
  }

  TempHome home;
  int m_runs = 0;
};

ClaudeLine reply(const std::string& id, const std::string& time, int output) {
  ClaudeLine line;
  line.messageID = id;
  line.requestID = "req_" + id;
  line.timestamp = time;
  line.usage = fmt::format(R"("input_tokens":10,"cache_read_input_tokens":5,"output_tokens":{})", output);
  return line;
}

ClaudeLine unkeyed(const std::string& time) {
  ClaudeLine line = reply("", time, 7);
  line.requestID = "";
  return line;
}

TEST_F(AppendRead, ClaudeWholeLinesAndAReplyThatStraddlesThePoint) {
  const std::string out = appendAndCompare(
      "claude",
      {append(reply("a", "2025-01-02T10:00:00Z", 1).text() + unkeyed("2025-01-02T10:01:00Z").text()),
       // The rest of reply a (more output), a new reply, and a copy of
       // the reply without ids, which is a reply of its own.
       append(reply("a", "2025-01-02T10:00:01Z", 90).text() + reply("b", "2025-01-02T11:00:00Z", 3).text() +
              unkeyed("2025-01-02T10:01:00Z").text())});
  // Only what was appended was read.
  EXPECT_THAT(out, HasSubstr("events=3\n"));
}

TEST_F(AppendRead, ClaudeLineCutInTheMiddleByTheLastCollect) {
  const std::string whole = reply("b", "2025-01-02T11:00:00Z", 3).text();
  const std::string out =
      appendAndCompare("claude", {append(reply("a", "2025-01-02T10:00:00Z", 1).text() + whole.substr(0, 40)),
                                  append(whole.substr(40) + unkeyed("2025-01-03T09:00:00Z").text())});
  EXPECT_THAT(out, HasSubstr("events=2\n"));
  // A last line that is whole but has no line end yet counts, and is read again.
  appendAndCompare("claude", {append(reply("c", "2025-01-04T10:00:00Z", 1).text()),
                              append(unkeyed("2025-01-04T10:01:00Z").text().substr(0, 200)),
                              append("\n" + unkeyed("2025-01-04T10:01:00Z").text())});
}

TEST_F(AppendRead, CodexRunningTotalsAndRestartsAfterThePoint) {
  const std::string out = appendAndCompare(
      "codex",
      {append(codexMeta("0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b") + codexTurnContext("gpt-5") +
              codexTotal("2025-01-02T10:01:00Z", 100, 10, 5) +
              codexTotal("2025-01-02T10:02:00Z", 300, 20, 9)),
       // The total stated again, then Codex starting its count again
       // (a restart), then totals from there, in another model.
       append(codexTotal("2025-01-02T10:02:30Z", 300, 20, 9) + codexTurnContext("gpt-5-mini") +
              codexTotal("2025-01-02T11:00:00Z", 50, 0, 2) + codexTotal("2025-01-02T11:05:00Z", 80, 5, 4))});
  EXPECT_THAT(out, HasSubstr("events=2\n"));
}

TEST_F(AppendRead, CodexSessionLineBeforeThePointHoldsAfterIt) {
  // The first read met only the session line; what follows the point has
  // another (of a fork), which a whole read passes over too.
  const std::string out = appendAndCompare(
      "codex",
      {append(codexMeta("0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "", "2025-01-02T10:00:00Z", R"("cwd":"/w/a",)")),
       append(codexMeta("other", "dad", "2025-01-02T10:00:00Z", R"("cwd":"/w/b",)") +
              codexTotal("2025-01-02T10:01:00Z", 100, 10, 5))});
  EXPECT_THAT(out, HasSubstr("events=1\n"));
}

TEST_F(AppendRead, CodexSessionLineAfterThePointGivesTheFolder) {
  // A session with no turn lines (a review's rollout) takes its folder from
  // its session line, which the first read did not see whole: the file was
  // still empty, or the line was cut.
  const std::string meta =
      codexMeta("0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "", "2025-01-02T10:00:00Z", R"("cwd":"/w/a",)");
  const std::string total = codexTotal("2025-01-02T10:01:00Z", 100, 10, 5);
  EXPECT_THAT(appendAndCompare("codex", {append(""), append(meta + total)}), HasSubstr("events=1\n"));
  EXPECT_THAT(appendAndCompare("codex", {append(meta.substr(0, 30)), append(meta.substr(30) + total)}),
              HasSubstr("events=1\n"));
}

// A Codex fork (the transcript) of a parent session beside it, forked at
// 10:00 after the parent's reports of 9:10 and 9:20.
class CodexForkRead : public AppendRead {
 protected:
  static constexpr const char* kParentName = "rollout-2025-01-02T09-00-00-pa-re-nt-00-01.jsonl";
  // The parent's log as it is at this step.
  static std::function<void(const std::string&)> parentWith(std::string reports) {
    return [reports = std::move(reports)](const std::string& path) {
      writeText(std::filesystem::path(path).parent_path() / kParentName,
                codexMeta("pa-re-nt-00-01", "", "2025-01-02T09:00:00Z") + reports);
    };
  }
  static std::function<void(const std::string&)> both(std::function<void(const std::string&)> first,
                                                      std::function<void(const std::string&)> second) {
    return [first, second](const std::string& path) {
      first(path);
      second(path);
    };
  }
  const std::string fork = codexMeta("0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "pa-re-nt-00-01", "2025-01-02T10:00:00Z");
  const std::string early = codexTotal("2025-01-02T09:10:00Z", 100, 0, 10);
  const std::string late = codexTotal("2025-01-02T09:20:00Z", 300, 0, 30);
  const std::string afterFork = codexTotal("2025-01-02T11:00:00Z", 400, 0, 40);
  const std::string forkFirst = codexTotal("2025-01-02T10:01:00Z", 1000, 0, 50);
  const std::string forkSecond = codexTotal("2025-01-02T10:02:00Z", 1500, 0, 70);
};

TEST_F(CodexForkRead, WhoseParentChangedBeforeTheForkIsReadWhole) {
  // The parent was still being copied when the fork was first read: the
  // fork's start, its parent's total at the fork, is then another.
  EXPECT_THAT(appendAndCompare("codex", {both(parentWith(early), append(fork + forkFirst)),
                                         both(parentWith(early + late), append(forkSecond))}),
              HasSubstr("events=3\n"));  // all of the fork read again, and the parent's second report

  // A parent gone since the fork's last read leaves what was counted from it.
  const std::string root = home / "gone";
  const std::string path = transcript(root, "codex");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  both(parentWith(early), append(fork + forkFirst))(path);
  collect(root, "codex");
  std::filesystem::remove(std::filesystem::path(path).parent_path() /
                          "rollout-2025-01-02T09-00-00-pa-re-nt-00-01.jsonl");
  append(forkSecond)(path);
  const Collected after = collect(root, "codex");
  EXPECT_THAT(after.out, HasSubstr("events=1\n"));
  EXPECT_THAT(after.events, HasSubstr("|900|0|0|40|940|"));
  EXPECT_THAT(after.events, HasSubstr("|500|0|0|20|520|"));
}

TEST_F(CodexForkRead, UnchangedIsReadAgainWhenItsParentTurnsUpOrGrowsBeforeTheFork) {
  // Read before its parent's log was there: its first report only set where
  // it starts. Once the parent is found, the fork counts as a first read
  // of both counts it, though the fork itself did not change.
  EXPECT_THAT(appendAndCompare("codex", {append(fork + forkFirst + forkSecond), parentWith(early + late)}),
              HasSubstr("scanned=2 skipped=0 events=4\n"));
  // Read while the parent's log was still being copied (nothing past the
  // fork yet), then the parent grew before the fork, and past it.
  appendAndCompare("codex", {both(parentWith(early), append(fork + forkFirst)), parentWith(early + late)});
  appendAndCompare("codex", {both(parentWith(early), append(fork + forkFirst)), parentWith(early + late + afterFork)});
}

TEST_F(CodexForkRead, WaitingForItsParentCostsNoReadAndLosesNothing) {
  const std::string root = home / "waits";
  const std::string path = transcript(root, "codex");
  const std::string db = root + "/t.db";
  const std::string parent = (std::filesystem::path(path).parent_path() / kParentName).string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  append(fork + forkFirst + forkSecond)(path);
  collect(root, "codex");
  EXPECT_EQ(queryRows(db, "SELECT session, parent FROM awaited_parents"), "pa-re-nt-00-01|\n");
  // The parent still missing: nothing is read again.
  EXPECT_THAT(collect(root, "codex").out, HasSubstr("scanned=0 skipped=1 "));

  // Found, but it has not reported past the fork: the fork waits on, for
  // the parent's log as read now.
  parentWith(early)(path);
  const Collected found = collect(root, "codex");
  EXPECT_THAT(found.out, HasSubstr("scanned=2 "));
  const auto stampPrefix = "pa-re-nt-00-01|" + parent + "|";
  EXPECT_THAT(queryRows(db, "SELECT session, parent FROM awaited_parents"), ::testing::StartsWith(stampPrefix));
  EXPECT_THAT(collect(root, "codex").out, HasSubstr("scanned=0 skipped=2 "));

  // The parent gone again: the fork keeps what was counted from it.
  std::filesystem::remove(parent);
  const Collected gone = collect(root, "codex");
  EXPECT_THAT(gone.out, HasSubstr("scanned=0 skipped=1 "));
  EXPECT_EQ(gone.events, found.events);

  // Back, and past the fork: the fork's start is settled, nothing waits.
  parentWith(early + afterFork)(path);
  collect(root, "codex");
  EXPECT_EQ(queryRows(db, "SELECT COUNT(*) FROM awaited_parents"), "0\n");
  EXPECT_THAT(collect(root, "codex").out, HasSubstr("scanned=0 skipped=2 "));
}

TEST_F(AppendRead, AFileReplacedTruncatedOrRewrittenIsReadWhole) {
  const std::string a = reply("a", "2025-01-02T10:00:00Z", 1).text();
  const std::string b = reply("b", "2025-01-02T11:00:00Z", 3).text();
  const std::string c = reply("c", "2025-01-02T12:00:00Z", 4).text();
  // Replaced by another file that starts the same and is longer.
  appendAndCompare("claude", {append(a + b), rewrite(a + b + c)});
  // Truncated, then grown past where the last read ended, between two collects.
  EXPECT_THAT(appendAndCompare("claude", {append(a + b),
                                          [&](const std::string& path) {
                                            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(a.size())),
                                                      0);
                                            append(c + c)(path);
                                          }}),
              HasSubstr("events=2\n"));  // a and c: all of it
  // Rewritten in place (another reply where b was), and grown.
  std::string other = b;
  other.replace(other.find("\"b\""), 3, "\"x\"");
  const auto overwriteB = overwriteAt(static_cast<long>(a.size()), other);
  EXPECT_THAT(appendAndCompare("claude", {append(a + b), overwriteB, append(c)}), HasSubstr("events=1\n"));
  // The same with no collect in between: the reader finds the bytes changed and reads it all.
  EXPECT_THAT(appendAndCompare("claude", {append(a + b),
                                          [&](const std::string& path) {
                                            overwriteB(path);
                                            append(c)(path);
                                          }}),
              HasSubstr("events=3\n"));
}

TEST_F(AppendRead, AFileRewrittenAwayFromItsEndsWithTheSameLengthIsReadWhole) {
  // Replies enough on both sides of b that its bytes lie outside the
  // digest's first and last 4 KiB before the point.
  std::string before, after;
  for (int i = 0; i < 30; ++i) {
    before += reply(fmt::format("f{:02}", i), "2025-01-02T09:00:00Z", 2).text();
    after += reply(fmt::format("g{:02}", i), "2025-01-02T13:00:00Z", 2).text();
  }
  const std::string b = reply("b", "2025-01-02T11:00:00Z", 3).text();
  ASSERT_GT(before.size(), 4096u);
  ASSERT_GT(after.size(), 4096u);
  // Its output tokens 3 become 8: the file keeps its length, only its time changes.
  std::string other = b;
  const size_t count = other.find("\"output_tokens\":3");
  ASSERT_NE(count, std::string::npos);
  other[count + std::string_view("\"output_tokens\":").size()] = '8';
  EXPECT_THAT(appendAndCompare("claude", {append(before + b + after),
                                          overwriteAt(static_cast<long>(before.size()), other)}),
              HasSubstr("events=61\n"));
}

}  // namespace
