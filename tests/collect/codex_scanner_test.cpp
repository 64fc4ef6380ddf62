#include "tallyglow/collect/codex/codex_reader.h"
#include "tallyglow/collect/codex/codex_sessions.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tallyglow/collect/reading/discovery.h"
#include "tallyglow/collect/scan/scan_each.h"
#include "tests/collect/scan_support.h"
#include "tests/collect/codex_lines.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;

std::string inputs(const std::vector<model::UsageEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    text += fmt::format("{}/{}/{}/{}/{} ", e.InputTokens, e.CacheReadTokens, e.OutputTokens, e.TotalTokens, e.Model);
  }
  return text;
}

class CodexReader : public ::testing::Test {
 protected:
  std::string parse(const std::string& content, std::optional<collect::CodexMetadata> metadata = collect::CodexMetadata{},
                    std::optional<collect::CodexTotals> inherited = collect::CodexTotals{}) {
    writeText(path(), content);
    auto events = collect::parseCodexFile(
        path(), metadata,
        [&](const std::string& id, const base::Instant&) -> std::optional<collect::CodexStart> {
          m_askedFor = id;
          if (!inherited) return std::nullopt;
          return collect::CodexStart{*inherited};
        });
    EXPECT_TRUE(events) << events.error().message();
    m_events = events.value_or(std::vector<model::UsageEvent>{});
    return inputs(m_events);
  }
  std::string path() { return m_home / "s/rollout.jsonl"; }

  TempHome m_home;
  std::string m_askedFor;
  std::vector<model::UsageEvent> m_events;
};

TEST_F(CodexReader, TotalStyleReportsBecomeDeltas) {
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 100, 0, 5) + codexTotal("2025-01-02T10:01:00Z", 100, 0, 5) +
                  codexTotal("2025-01-02T10:02:00Z", 250, 0, 5)),
            "100/0/5/105/unknown 150/0/0/150/unknown ");
  // A total that went down is a count started again: that report counts
  // all of itself, and the next its difference to it.
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 300) + codexTotal("2025-01-02T10:01:00Z", 200) +
                  codexTotal("2025-01-02T10:02:00Z", 260)),
            "300/0/0/300/unknown 200/0/0/200/unknown 60/0/0/60/unknown ");
  ASSERT_EQ(m_events.size(), 3u);
  // A report is the running total it states and its own usage, not its
  // session or file.
  EXPECT_EQ(m_events[2].ID, base::sha1Hex("codex|260|0|0|0|0|60|0|0"));
  EXPECT_EQ(m_events[1].Day, "2025-01-02");
}

TEST_F(CodexReader, TurnStyleAndMixedReports) {
  EXPECT_EQ(parse(codexTurn("2025-01-02T10:00:00Z", 10) + codexTurn("2025-01-02T10:01:00Z", 20) +
                  codexTurn("2025-01-02T10:02:00Z", 30)),
            "10/0/0/10/unknown 20/0/0/20/unknown 30/0/0/30/unknown ");
  // Turns add to the same running total that a later total-style report is compared with.
  EXPECT_EQ(parse(codexTurn("2025-01-02T10:00:00Z", 10) + codexTotal("2025-01-02T10:01:00Z", 25)),
            "10/0/0/10/unknown 15/0/0/15/unknown ");
}

TEST_F(CodexReader, CachedCountsAndModels) {
  const std::string fallback = codexReport("2025-01-02T10:00:00Z", "last_token_usage",
                                           R"({"input_tokens":50,"cached_input_tokens":null,"cache_read_input_tokens":20})");
  const std::string stringCached = codexReport("2025-01-02T10:01:00Z", "last_token_usage",
                                               R"({"input_tokens":50,"cached_input_tokens":"9","cache_read_input_tokens":20})");
  EXPECT_EQ(parse(codexTurn("2025-01-02T09:00:00Z", 100, 150, 7) + codexTurnContext(" model-x ") + fallback +
                  stringCached + codexReport("2025-01-02T10:02:00Z", "last_token_usage", codexUsage(1, 0, 0),
                                             R"("model":"info-model",)")),
            "0/100/7/107/unknown 30/20/0/50/ model-x  50/0/0/50/ model-x  1/0/0/1/info-model ");
  // Cached input is part of the input: the total is Codex's own input plus
  // output (a real session's last report, its counts kept).
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 7204025, 6836352, 36075)),
            "367673/6836352/36075/7240100/unknown ");
  // Counts beyond any real usage make the report invalid instead of wrapping.
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 9223372036854775807, 9223372036854775807, 3) +
                  codexTurn("2025-01-02T10:01:00Z", 4)),
            "4/0/0/4/unknown ");
  // A change only in the cached count still makes an (all-zero) event.
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 0, 5)), "0/0/0/0/unknown ");
}

TEST_F(CodexReader, EveryModelCallCountsOnce) {
  // Reports as recent versions write them: the running total and the call.
  const std::string p1 = codexCall("2025-01-02T10:00:00Z", {1000, 0, 100}, {1000, 0, 100});
  const std::string p2 = codexCall("2025-01-02T10:01:00Z", {2500, 800, 150, 20}, {1500, 800, 50, 20});
  const std::string r1 = codexCall("2025-01-02T10:02:00Z", {300, 0, 40}, {300, 0, 40});
  const std::string r2 = codexCall("2025-01-02T10:03:00Z", {700, 200, 90}, {400, 200, 50});
  const std::string p3 = codexCall("2025-01-02T10:05:00Z", {4000, 2000, 250, 20}, {1500, 1200, 100});
  // After the review the parent states its total again, with the review's last call.
  const std::string restated = codexCall("2025-01-02T10:04:00Z", {2500, 800, 150, 20}, {400, 200, 50});
  struct Case {
    const char* name;
    std::string lines;
    const char* counted;
  };
  const Case cases[] = {
      {"calls", p1 + p2 + p3, "1000/0/100/1100/unknown 700/800/50/1550/unknown 300/1200/100/1600/unknown "},
      {"review mode", p1 + p2 + codexEvent("2025-01-02T10:01:30Z", "entered_review_mode") + r1 + r2 +
                          codexEvent("2025-01-02T10:03:30Z", "exited_review_mode") + restated + p3,
       "1000/0/100/1100/unknown 700/800/50/1550/unknown 300/0/40/340/unknown 200/200/50/450/unknown "
       "300/1200/100/1600/unknown "},
      {"reports written twice", p1 + p1 + p2 + p2 + p3,
       "1000/0/100/1100/unknown 700/800/50/1550/unknown 300/1200/100/1600/unknown "},
      // After a long pause the running total starts again at the call's own usage.
      {"restart", p1 + p2 + codexCall("2025-01-02T12:00:00Z", {60023, 0, 0}, {60023, 0, 0}) +
                      codexCall("2025-01-02T12:01:00Z", {70000, 50000, 100}, {9977, 50000, 100}),
       "1000/0/100/1100/unknown 700/800/50/1550/unknown 60023/0/0/60023/unknown 0/9977/100/10077/unknown "},
      // Totals alone: the review's own small totals, then the parent's again.
      {"review, totals only", codexTotal("2025-01-02T10:00:00Z", 1000) + codexTotal("2025-01-02T10:01:00Z", 2500) +
                                  codexTotal("2025-01-02T10:02:00Z", 300) + codexTotal("2025-01-02T10:03:00Z", 700) +
                                  codexTotal("2025-01-02T10:04:00Z", 2500) + codexTotal("2025-01-02T10:05:00Z", 4000),
       "1000/0/0/1000/unknown 1500/0/0/1500/unknown 300/0/0/300/unknown 400/0/0/400/unknown "
       "1500/0/0/1500/unknown "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.lines), c.counted) << c.name;
    // Growing the file line by line gives the same events.
    std::string grown;
    std::vector<std::string> lastEvents;
    for (size_t at = 0, next; at < c.lines.size(); at = next) {
      next = c.lines.find('\n', at) + 1;
      grown += c.lines.substr(at, next - at);
      parse(grown);
    }
    EXPECT_EQ(inputs(m_events), c.counted) << c.name;
  }
  // A call and its copy elsewhere are one identity; different calls are not.
  parse(p1 + p2);
  const auto first = m_events;
  parse(codexMeta("other-session") + p2);
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_EQ(m_events[0].ID, first[1].ID);
  EXPECT_NE(first[0].ID, first[1].ID);
}

TEST_F(CodexReader, AForkIsNeverCountedAgain) {
  const collect::CodexMetadata fork{"child", "parent", "2025-01-02T10:05:00Z", ""};
  // A fork's first total includes the parent's usage up to the fork.
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:06:00Z", 1200), fork, collect::CodexTotals{1000, 0, 0}),
            "200/0/0/200/unknown ");
  EXPECT_EQ(m_askedFor, "parent");
  // Reports of the call's own usage never ask the parent.
  m_askedFor.clear();
  EXPECT_EQ(parse(codexTurn("2025-01-02T10:06:00Z", 600) + codexTurn("2025-01-02T10:07:00Z", 600) +
                      codexCall("2025-01-02T10:08:00Z", {1500, 0, 0}, {300, 0, 0}),
                  fork, collect::CodexTotals{1000, 0, 0}),
            "600/0/0/600/unknown 600/0/0/600/unknown 300/0/0/300/unknown ");
  EXPECT_EQ(m_askedFor, "");
  // A parent nobody has, or a fork time that does not parse: the first total
  // only sets the baseline; it is never counted whole.
  for (const collect::CodexMetadata& unknown : {fork, collect::CodexMetadata{"child", "parent", "soon", ""}}) {
    EXPECT_EQ(parse(codexTotal("2025-01-02T10:06:00Z", 1200) + codexTotal("2025-01-02T10:07:00Z", 1300), unknown,
                    std::nullopt),
              "100/0/0/100/unknown ");
  }
}

// A whole read gives the reports' running totals as a read for them alone
// does: totals, a call's own figures added to the total before in file
// order, reports that state neither or nothing valid passed over, reports
// of one time in file order.
TEST_F(CodexReader, AWholeReadGivesTheSnapshotsOfAReadForThemAlone) {
  const std::string content =
      codexMeta("s") + codexTotal("2025-01-02T10:00:00Z", 100, 10, 1) + codexTurn("2025-01-02T10:01:00Z", 50, 0, 2) +
      codexReport("2025-01-02T10:01:30Z", "total_token_usage", R"({"input_tokens":1000000000000000000})") +
      codexReport("2025-01-02T10:01:40Z", "other", "{}") + codexTurn("not a time", 7) +
      codexCall("2025-01-02T10:03:00Z", {400, 20, 9}, {250, 10, 6}) + codexTotal("2025-01-02T10:02:00Z", 300) +
      codexTotal("2025-01-02T10:02:00Z", 310) + codexTurn("2025-01-02T10:04:00Z", 5, 1, 1);
  writeText(path(), content);
  std::optional<std::vector<collect::CodexSnapshot>> snapshots;
  ASSERT_TRUE(collect::parseCodexFile(path(), std::nullopt, [](auto&&...) { return std::optional(collect::CodexStart{}); },
                                      &snapshots));
  auto alone = collect::readCodexSnapshots(path());
  ASSERT_TRUE(alone && snapshots);
  const auto describe = [](const std::vector<collect::CodexSnapshot>& list) {
    std::string text;
    for (const auto& s : list) {
      text += fmt::format("{}:{}/{}/{} ", s.Timestamp.seconds, s.Totals.Input, s.Totals.Cached, s.Totals.Output);
    }
    return text;
  };
  EXPECT_EQ(describe(*snapshots), describe(*alone));
  EXPECT_EQ(describe(*alone),
            "1735812000:100/10/1 1735812060:150/10/3 1735812120:300/0/0 1735812120:310/0/0 1735812180:400/20/9 "
            "1735812240:315/1/1 ");
}

// A whole read takes the file's first session line as it passes it: the
// same events as with the metadata read on its own, wherever that line is.
TEST_F(CodexReader, TakesItsOwnSessionLineAsTheMetadataReadAlone) {
  const std::string meta = codexMeta("kid", "mom", "2025-01-02T10:05:00Z", R"("cwd":"/w/a",)");
  const auto turnIn = [](const std::string& cwd) {
    return fmt::format(R"({{"type":"turn_context","payload":{{"model":"m","cwd":"{}"}}}})", cwd) + "\n";
  };
  const auto projects = [&] {
    std::string text;
    for (const auto& e : m_events) text += e.Project + " ";
    return text;
  };
  const std::string reports = codexTotal("2025-01-02T10:06:00Z", 1200) + codexTotal("2025-01-02T10:07:00Z", 1300);
  struct Case {
    std::string content, events, projects, askedFor;
  };
  for (const Case& c : std::vector<Case>{
           {meta + reports, "200/0/0/200/unknown 100/0/0/100/unknown ", "/w/a /w/a ", "mom"},
           // A report before the session line: it is read first.
           {reports + meta, "200/0/0/200/unknown 100/0/0/100/unknown ", "/w/a /w/a ", "mom"},
           // A turn's own folder holds; one without a folder keeps the session's.
           {turnIn("/w/t") + meta + reports, "200/0/0/200/m 100/0/0/100/m ", "/w/t /w/t ", "mom"},
           {turnIn("") + meta + reports, "200/0/0/200/m 100/0/0/100/m ", "/w/a /w/a ", "mom"},
           // Only the first session line counts; none at all is no fork and no folder.
           {meta + codexMeta("other", "dad", "2025-01-02T10:05:00Z", R"("cwd":"/w/b",)") + reports,
            "200/0/0/200/unknown 100/0/0/100/unknown ", "/w/a /w/a ", "mom"},
           {reports, "1200/0/0/1200/unknown 100/0/0/100/unknown ", "  ", ""},
       }) {
    m_askedFor.clear();
    writeText(path(), c.content);
    const auto alone = collect::readCodexMetadata(path());
    ASSERT_TRUE(alone);
    const std::string given = parse(c.content, *alone, collect::CodexTotals{1000, 0, 0});
    const std::string givenProjects = projects();
    m_askedFor.clear();
    EXPECT_EQ(parse(c.content, std::nullopt, collect::CodexTotals{1000, 0, 0}), c.events) << c.content;
    EXPECT_EQ(projects(), c.projects) << c.content;
    EXPECT_EQ(m_askedFor, c.askedFor) << c.content;
    EXPECT_EQ(given, c.events) << c.content;
    EXPECT_EQ(givenProjects, c.projects) << c.content;
  }
}

TEST_F(CodexReader, SkipsUnusableLines) {
  EXPECT_EQ(parse("garbage\n" + codexTotal("not a time", 5) +
                  R"({"type":"event_msg","payload":{"type":"agent_message"}})" "\n" +
                  codexReport("2025-01-02T10:00:00Z", "other_usage", codexUsage(5, 0, 0)) +
                  codexTotal("2025-01-02T10:01:00Z", 9)),
            "9/0/0/9/unknown ");
  EXPECT_EQ(m_events[0].ID, base::sha1Hex("codex|9|0|0|0|0|9|0|0"));
}

TEST(CodexMetadata, ReadsTheFirstSessionMetaAndFallsBackToThePath) {
  TempHome home;
  writeText(home / "x.jsonl", "junk\n" + codexMeta("s-1", "p-1", "2025-01-02T10:05:00Z") + codexMeta("s-2"));
  auto meta = collect::readCodexMetadata(home / "x.jsonl");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->SessionID, "s-1");
  EXPECT_EQ(meta->ForkedFromID, "p-1");
  EXPECT_EQ(meta->ForkTimestamp, "2025-01-02T10:05:00Z");

  writeText(home / "rollout-2025-0f1e-aa-bb-cc.jsonl", codexTotal("2025-01-02T10:00:00Z", 1));
  EXPECT_EQ(collect::readCodexMetadata(home / "rollout-2025-0f1e-aa-bb-cc.jsonl")->SessionID, "2025-0f1e-aa-bb-cc");
  EXPECT_EQ(collect::parseCodexSessionIDFromPath("/d/a-b-c-d-e-f.jsonl"), "b-c-d-e-f");
  EXPECT_EQ(collect::parseCodexSessionIDFromPath("/d/a-b-c-d-e.jsonl"), "");
  EXPECT_EQ(collect::parseCodexSessionIDFromPath("/d/-a-b-c-d-e.jsonl"), "a-b-c-d-e");
  EXPECT_EQ(collect::parseCodexSessionIDFromPath("/d/a--b-c-d-e.jsonl"), "-b-c-d-e");
  EXPECT_EQ(collect::parseCodexSessionIDFromPath("/d-1-2-3-4-5/abc.jsonl"), "");
}

TEST(CodexMetadata, ALoneSurrogateInTheMetaLineKeepsTheForkLink) {
  TempHome home;
  std::string meta = codexMeta("s-1", "p-1", "2025-01-02T10:05:00Z");
  meta.insert(1, R"("instructions":"cut \ud83d",)");
  writeText(home / "x.jsonl", meta);
  auto read = collect::readCodexMetadata(home / "x.jsonl");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ForkedFromID, "p-1");
}

TEST(CodexScan, ASessionMovedToTheArchiveCountsOnce) {
  TempHome home;
  const std::string live = home / ".codex/sessions/2025/01/02/rollout-m.jsonl";
  const std::string archived = home / ".codex/archived_sessions/rollout-m.jsonl";
  const std::string content = codexMeta("moved") + codexTotal("2025-01-02T10:00:00Z", 100, 40) +
                              codexTotal("2025-01-02T10:05:00Z", 300, 40, 10);
  writeText(live, content);
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const auto totals = [&] { return queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"); };
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(totals(), "2|310\n");
  std::filesystem::create_directories(home / ".codex/archived_sessions");
  std::filesystem::rename(live, archived);
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(totals(), "2|310\n");
  // Moved back, and later grown: still each report once.
  std::filesystem::rename(archived, live);
  writeText(live, content + codexTotal("2025-01-02T11:00:00Z", 400, 40, 10));
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(totals(), "3|410\n");
}

TEST(CodexScan, ForksResolveAgainstDiscoveredParents) {
  TempHome home;
  const std::string sessions = home / ".codex/sessions/2025/01/02";
  // The parent is found by its path-derived id; the fork time falls after both snapshots.
  writeText(sessions + "/rollout-p-a-r-e-n.jsonl",
            codexTotal("2025-01-02T09:00:00Z", 800) + codexTotal("2025-01-02T10:00:00Z", 1000));
  writeText(sessions + "/rollout-child.jsonl",
            codexMeta("child", "p-a-r-e-n", "2025-01-02T10:05:00Z") + codexTotal("2025-01-02T10:06:00Z", 1200));
  writeText(home / ".codex/archived_sessions/early.jsonl",
            codexMeta("early", "p-a-r-e-n", "2025-01-02T08:00:00Z") + codexTotal("2025-01-02T10:06:00Z", 50));
  writeText(sessions + "/orphan.jsonl",
            codexMeta("orphan", "nobody", "2025-01-02T10:05:00Z") + codexTotal("2025-01-02T10:06:00Z", 70));

  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  auto results = testing_support::scanAll(*store, {"codex"});
  ASSERT_TRUE(results) << results.error().message();
  // The orphan's parent is unknown: its first total only sets its baseline.
  EXPECT_EQ((*results)[0], (collect::CollectResult{"codex", 4, 0, 4}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT replace(source_file, '" + (home / ".codex/") +
                                         "', ''), input_tokens FROM usage_events ORDER BY 1, 2"),
            "archived_sessions/early.jsonl|50\n"
            "sessions/2025/01/02/rollout-child.jsonl|200\n"
            "sessions/2025/01/02/rollout-p-a-r-e-n.jsonl|200\n"
            "sessions/2025/01/02/rollout-p-a-r-e-n.jsonl|800\n");

  // A fork written later still finds its parent, which is unchanged and so
  // not read for its own events.
  writeText(sessions + "/rollout-late.jsonl",
            codexMeta("late", "p-a-r-e-n", "2025-01-02T10:05:00Z") + codexTotal("2025-01-02T10:07:00Z", 1300));
  results = testing_support::scanAll(*store, {"codex"});
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_EQ((*results)[0], (collect::CollectResult{"codex", 1, 4, 1}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT input_tokens FROM usage_events WHERE source_file LIKE '%late.jsonl'"),
            "300\n");
}

TEST(CodexScan, LaterFileWithTheSameSessionIdIsTheParent) {
  TempHome home;
  const std::string sessions = home / ".codex/sessions";
  writeText(sessions + "/a.jsonl", codexMeta("dup") + codexTotal("2025-01-02T09:00:00Z", 500));
  writeText(sessions + "/b.jsonl", codexMeta("dup") + codexTotal("2025-01-02T09:00:00Z", 100));
  writeText(sessions + "/c.jsonl", codexMeta("kid", "dup", "2025-01-02T10:00:00Z") + codexTotal("2025-01-02T10:01:00Z", 150));
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT input_tokens FROM usage_events WHERE source_file LIKE '%c.jsonl'"), "50\n");
}

// The file named for a session holds it when its own line agrees; any
// other file is found only by reading every session line.
TEST(CodexSessionFiles, FindsTheFileNamedForTheSessionAndFallsBackToEveryLine) {
  TempHome home;
  const std::string root = home / "codex";
  const std::string named = "-aa-bb-cc-dd-ee.jsonl";
  writeText(root + "/sessions/rollout-1" + named, codexMeta("aa-bb-cc-dd-ee"));
  writeText(root + "/sessions/rollout-2" + named, codexMeta("aa-bb-cc-dd-ee"));  // found later: it counts
  // Named for one session, holding another, which a file of any name holds too.
  writeText(root + "/sessions/rollout-x-11-22-33-44-55.jsonl", codexMeta("66-77-88-99-00"));
  writeText(root + "/sessions/renamed.jsonl", codexMeta("11-22-33-44-55"));
  // No session line: known by its name.
  writeText(root + "/sessions/rollout-y-ab-cd-ef-01-23.jsonl", codexTotal("2025-01-02T09:00:00Z", 5));
  // Cannot be read (a directory by that name): known by its name too.
  std::filesystem::create_directories(root + "/sessions/rollout-z-12-34-56-78-90.jsonl/inside");
  auto files = collect::discoverJSONLFiles({root + "/sessions"});
  ASSERT_TRUE(files);
  files->push_back(collect::FoundFile{root + "/sessions/rollout-z-12-34-56-78-90.jsonl", base::fail(base::Error("dir"))});
  collect::CodexSessionFiles sessions(*files);
  const struct {
    std::string session;
    std::string file;  // "" for none
  } cases[] = {
      {"aa-bb-cc-dd-ee", "rollout-2" + named},
      {"11-22-33-44-55", "renamed.jsonl"},
      {"66-77-88-99-00", "rollout-x-11-22-33-44-55.jsonl"},
      {"ab-cd-ef-01-23", "rollout-y-ab-cd-ef-01-23.jsonl"},
      {"12-34-56-78-90", "rollout-z-12-34-56-78-90.jsonl"},
      {"nobody", ""},
  };
  for (const auto& c : cases) {
    const std::string* file = sessions.find(c.session);
    EXPECT_EQ(file == nullptr ? "" : std::filesystem::path(*file).filename().string(), c.file) << c.session;
  }
}

// A parent read from where its last read ended holds only part of its
// reports: a fork read after it in the same collect still counts from all.
TEST(CodexScan, AForkAfterItsGrownParentCountsFromAllTheParentsReports) {
  TempHome home;
  const std::string sessions = home / ".codex/sessions";
  const std::string parent = sessions + "/a-rollout-pa-re-nt-00-01.jsonl";
  writeText(parent, codexMeta("pa-re-nt-00-01") + codexTurn("2025-01-02T09:00:00Z", 100));
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}, {.Progress = nullptr, .Jobs = 1}));
  writeText(parent, codexMeta("pa-re-nt-00-01") + codexTurn("2025-01-02T09:00:00Z", 100) +
                        codexTurn("2025-01-02T09:30:00Z", 200));
  writeText(sessions + "/b-kid.jsonl",
            codexMeta("kid", "pa-re-nt-00-01", "2025-01-02T10:00:00Z") + codexTotal("2025-01-02T10:01:00Z", 1000));
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}, {.Progress = nullptr, .Jobs = 1}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT input_tokens FROM usage_events WHERE source_file LIKE '%b-kid.jsonl'"),
            "700\n");
}

TEST(CodexScan, AReviewCountsOnceWithOrWithoutItsOwnFile) {
  TempHome home;
  const std::string sessions = home / ".codex/sessions/2025/01/02";
  const std::string r1 = codexCall("2025-01-02T10:02:00Z", {300, 0, 40}, {300, 0, 40});
  const std::string r2 = codexCall("2025-01-02T10:03:00Z", {700, 200, 90}, {400, 200, 50});
  writeText(sessions + "/rollout-parent.jsonl",
            codexMeta("parent") + codexCall("2025-01-02T10:00:00Z", {1000, 0, 100}, {1000, 0, 100}) +
                codexEvent("2025-01-02T10:01:00Z", "entered_review_mode") + r1 + r2 +
                codexEvent("2025-01-02T10:03:30Z", "exited_review_mode") +
                codexCall("2025-01-02T10:04:00Z", {1000, 0, 100}, {400, 200, 50}));
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const auto total = [&] { return queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"); };
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(total(), "3|1890\n");
  // The review's own rollout (its reports a little later, its own model) adds nothing.
  writeText(sessions + "/rollout-review.jsonl",
            codexMeta("review", "", "2025-01-02T10:01:00Z", R"("source":{"subagent":"review"},)") +
                codexTurnContext("gpt-5-codex") + r1 + r2);
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(total(), "3|1890\n");
  // Nor when it is read first, in a fresh store.
  auto fresh = store::Store::open(home / "fresh.db");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(testing_support::scanAll(*fresh, {"codex"}, {.Progress = nullptr, .Jobs = 1}));
  EXPECT_EQ(queryRows(home / "fresh.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"), "3|1890\n");
}

TEST(CodexScan, AForkWhoseParentIsGoneOrUnreadableIsNeverCountedTwice) {
  TempHome home;
  const std::string sessions = home / ".codex/sessions";
  const std::string history = codexCall("2025-01-02T09:00:00Z", {800, 0, 10}, {800, 0, 10}) +
                              codexCall("2025-01-02T10:00:00Z", {2000, 700, 20}, {1200, 700, 10});
  // The fork's log begins with its parent's history, as Codex copies it.
  const std::string forkLog = codexMeta("kid", "mom", "2025-01-02T10:05:00Z") + history +
                              codexCall("2025-01-02T10:06:00Z", {3000, 1500, 30}, {1000, 800, 10});
  writeText(sessions + "/mom.jsonl", codexMeta("mom") + history);
  writeText(sessions + "/kid.jsonl", forkLog);
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const auto total = [&] { return queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"); };
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(total(), "3|3030\n");
  // The parent's rollout deleted, the fork grown: nothing counted twice.
  ASSERT_EQ(::unlink((sessions + "/mom.jsonl").c_str()), 0);
  writeText(sessions + "/kid.jsonl", forkLog + codexCall("2025-01-02T10:07:00Z", {3100, 1500, 40}, {100, 0, 10}));
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(total(), "4|3140\n");
  // A fork of totals alone whose parent cannot be read (here its name leads
  // to a directory, which fails for root too) is found by the id in its
  // name and counts as unknown: its first total only sets the baseline.
  const std::string mom2 = sessions + "/rollout-x-aa-bb-cc-dd-ee.jsonl";
  writeText(home / "elsewhere/mom2.jsonl", codexMeta("aa-bb-cc-dd-ee") + codexTotal("2025-01-02T09:00:00Z", 500));
  const std::string kid2 = codexMeta("kid2", "aa-bb-cc-dd-ee", "2025-01-02T10:05:00Z") +
                           codexTotal("2025-01-02T10:06:00Z", 600) + codexTotal("2025-01-02T10:07:00Z", 650);
  writeText(sessions + "/kid2.jsonl", kid2);
  ASSERT_EQ(::symlink((home / "elsewhere").c_str(), mom2.c_str()), 0);
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(total(), "5|3190\n");
  // Readable, it gives the fork its baseline.
  ASSERT_EQ(::unlink(mom2.c_str()), 0);
  ASSERT_EQ(::symlink((home / "elsewhere/mom2.jsonl").c_str(), mom2.c_str()), 0);
  setModTime(sessions + "/kid2.jsonl", 2000000000, 0);
  ASSERT_TRUE(testing_support::scanAll(*store, {"codex"}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT input_tokens FROM usage_events WHERE source_file LIKE '%kid2.jsonl' ORDER BY 1 DESC"),
            "100\n50\n");
}

}  // namespace
