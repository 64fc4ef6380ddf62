#include "tallyglow/collect/codex_scanner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tallyglow/collect/scanner.h"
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
  std::string parse(const std::string& content, const collect::CodexMetadata& metadata = {},
                    collect::CodexTotals inherited = {}) {
    writeText(path(), content);
    auto events = collect::parseCodexFile(path(), metadata, [&](const std::string& id, const base::Instant&) {
      m_askedFor = id;
      return inherited;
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
  // A drop resets the baseline.
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:00:00Z", 300) + codexTotal("2025-01-02T10:01:00Z", 200) +
                  codexTotal("2025-01-02T10:02:00Z", 260)),
            "300/0/0/300/unknown 60/0/0/60/unknown ");
  ASSERT_EQ(m_events.size(), 2u);
  // A report is its session and the running totals after it (no session here).
  EXPECT_EQ(m_events[1].ID, base::sha1Hex("codex||260|0|0|0"));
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

TEST_F(CodexReader, ForkInheritanceIsSubtracted) {
  const collect::CodexMetadata fork{"child", "parent", "2025-01-02T10:05:00Z"};
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:06:00Z", 1200), fork, {1000, 0, 0}), "200/0/0/200/unknown ");
  EXPECT_EQ(m_askedFor, "parent");
  EXPECT_EQ(parse(codexTurn("2025-01-02T10:06:00Z", 600) + codexTurn("2025-01-02T10:07:00Z", 600) +
                      codexTurn("2025-01-02T10:08:00Z", 300),
                  fork, {1000, 0, 0}),
            "200/0/0/200/unknown 300/0/0/300/unknown ");
  // An unparsable fork time inherits nothing.
  m_askedFor.clear();
  EXPECT_EQ(parse(codexTotal("2025-01-02T10:06:00Z", 1200), {"child", "parent", "soon"}, {1000, 0, 0}),
            "1200/0/0/1200/unknown ");
  EXPECT_EQ(m_askedFor, "");
}

TEST_F(CodexReader, SkipsUnusableLines) {
  EXPECT_EQ(parse("garbage\n" + codexTotal("not a time", 5) +
                  R"({"type":"event_msg","payload":{"type":"agent_message"}})" "\n" +
                  codexReport("2025-01-02T10:00:00Z", "other_usage", codexUsage(5, 0, 0)) +
                  codexTotal("2025-01-02T10:01:00Z", 9)),
            "9/0/0/9/unknown ");
  EXPECT_EQ(m_events[0].ID, base::sha1Hex("codex||9|0|0|0"));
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
  auto store = store::Store::Open(home / "t.db");
  ASSERT_TRUE(store);
  const auto totals = [&] { return queryRows(home / "t.db", "SELECT COUNT(*), SUM(total_tokens) FROM usage_events"); };
  ASSERT_TRUE(collect::ScanAll(*store, {"codex"}));
  EXPECT_EQ(totals(), "2|310\n");
  std::filesystem::create_directories(home / ".codex/archived_sessions");
  std::filesystem::rename(live, archived);
  ASSERT_TRUE(collect::ScanAll(*store, {"codex"}));
  EXPECT_EQ(totals(), "2|310\n");
  // Moved back, and later grown: still each report once.
  std::filesystem::rename(archived, live);
  writeText(live, content + codexTotal("2025-01-02T11:00:00Z", 400, 40, 10));
  ASSERT_TRUE(collect::ScanAll(*store, {"codex"}));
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

  auto store = store::Store::Open(home / "t.db");
  ASSERT_TRUE(store);
  auto results = collect::ScanAll(*store, {"codex"});
  ASSERT_TRUE(results) << results.error().message();
  EXPECT_EQ((*results)[0], (collect::CollectResult{"codex", 4, 0, 5}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT replace(source_file, '" + (home / ".codex/") +
                                         "', ''), input_tokens FROM usage_events ORDER BY 1, 2"),
            "archived_sessions/early.jsonl|50\n"
            "sessions/2025/01/02/orphan.jsonl|70\n"
            "sessions/2025/01/02/rollout-child.jsonl|200\n"
            "sessions/2025/01/02/rollout-p-a-r-e-n.jsonl|200\n"
            "sessions/2025/01/02/rollout-p-a-r-e-n.jsonl|800\n");

  // A fork written later still finds its parent, which is unchanged and so
  // not read for its own events.
  writeText(sessions + "/rollout-late.jsonl",
            codexMeta("late", "p-a-r-e-n", "2025-01-02T10:05:00Z") + codexTotal("2025-01-02T10:07:00Z", 1300));
  results = collect::ScanAll(*store, {"codex"});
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
  auto store = store::Store::Open(home / "t.db");
  ASSERT_TRUE(collect::ScanAll(*store, {"codex"}));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT input_tokens FROM usage_events WHERE source_file LIKE '%c.jsonl'"), "50\n");
}

}  // namespace
