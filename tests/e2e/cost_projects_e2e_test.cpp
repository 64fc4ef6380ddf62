// Cost at list prices, projects and the status line through the real
// binary, from transcripts of all three assistants collected as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/codex_lines.h"
#include "tests/collect/opencode_db.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

std::string isoAgo(int64_t seconds) { return base::formatUTC(base::Instant{base::now().seconds - seconds, 0, 0}); }

std::string claudeReply(const std::string& id, const std::string& model, const std::string& cwd,
                        const std::string& usage) {
  const std::string where = cwd.empty() ? "" : fmt::format(R"("cwd":"{}",)", cwd);
  return fmt::format(R"({{"type":"assistant",{}"sessionId":"s1","requestId":"r-{}","timestamp":"{}",)"
                     R"("message":{{"id":"{}","model":"{}","usage":{{{}}}}}}})",
                     where, id, isoAgo(120), id, model, usage) +
         "\n";
}

class CostAndProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string app = m_home / "src/app";
    // Sonnet 4.5 under two names, once with a prompt above 200K tokens; Opus
    // as a thinking variant; and a model without a price in a transcript
    // whose lines name no working directory.
    writeText(m_home / ".claude/projects/-home-u-app/s1.jsonl",
              claudeReply("a", "claude-sonnet-4-5-20250929", app,
                          R"("input_tokens":1000,"cache_creation_input_tokens":2000,"cache_read_input_tokens":100000,"output_tokens":500)") +
                  claudeReply("b", "us.anthropic.claude-sonnet-4-5-20250929-v1:0", app,
                              R"("input_tokens":150000,"cache_read_input_tokens":60000,"output_tokens":1000)") +
                  claudeReply("c", "claude-opus-4-5-thinking", app, R"("input_tokens":10,"output_tokens":100)"));
    writeText(m_home / ".claude/projects/-home-u-other/s2.jsonl",
              claudeReply("d", "mystery-model", "", R"("input_tokens":5,"output_tokens":5)"));
    // Codex: 1,000,000 input of which 400,000 cached, 20,000 output.
    writeText(m_home / ".codex/sessions/2026/r.jsonl",
              codexMeta("sess", "", isoAgo(200), fmt::format(R"("cwd":"{}",)", m_home / "src/tool")) +
                  codexTurnContext("gpt-5-codex") + codexTotal(isoAgo(100), 1000000, 400000, 20000));
    // OpenCode: Gemini 2.5 Pro with a long prompt, in a session of the app.
    OpenCodeDB db(m_home / ".local/share/opencode/opencode.db");
    ASSERT_TRUE(db.db().exec("CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT)"));
    auto session = db.db().prepare("INSERT INTO session VALUES ('ses_1', ?)");
    session->bind(1, std::string_view(app));
    ASSERT_TRUE(session->run());
    db.message("m", R"({"role":"assistant","modelID":"gemini-2.5-pro","providerID":"google"})");
    db.part("p", "m", (base::now().seconds - 60) * 1000, stepFinish(R"({"input":300000,"output":10})"));
  }

  void collect() {
    auto collected = runTallyglow({"collect"});
    ASSERT_EQ(collected.exitCode, 0) << collected.err;
  }

  TempHome m_home;
};

TEST_F(CostAndProjects, CostPerModelAndPerAssistant) {
  collect();
  auto byModel = runTallyglow({"report", "today", "--by-model", "--cost", "--json"});
  EXPECT_EQ(byModel.exitCode, 0) << byModel.err;
  EXPECT_EQ(byModel.err, "warning: no price for mystery-model; add them to ~/.tallyglow/prices.json\n");
  for (auto [model, cost] : std::initializer_list<std::pair<const char*, const char*>>{
           {"claude-opus-4-5-thinking", "0.002550"},
           {"claude-sonnet-4-5-20250929", "0.048000"},
           {"us.anthropic.claude-sonnet-4-5-20250929-v1:0", "0.958500"},  // long-context rates
           {"mystery-model", "null"},
           {"gpt-5-codex", "1.000000"},
           {"gemini-2.5-pro", "0.750150"}}) {
    SCOPED_TRACE(model);
    const size_t at = byModel.out.find(fmt::format("\"model\": \"{}\"", model));
    ASSERT_NE(at, std::string::npos) << byModel.out;
    EXPECT_EQ(byModel.out.substr(byModel.out.find("\"cost_usd\": ", at) + 12, std::string_view(cost).size()), cost);
  }

  // Per assistant: a row with a model without a price has no known cost.
  auto table = runTallyglow({"report", "daily", "--days", "1", "--cost"});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_THAT(table.out, HasSubstr("TOTAL       COST\n"));
  EXPECT_THAT(table.out, HasSubstr("CLAUDE  "));
  EXPECT_THAT(table.out, HasSubstr("      314620          ?\n"));
  EXPECT_THAT(table.out, HasSubstr("     1020000       1.00\n"));
  EXPECT_THAT(table.out, HasSubstr("      300010       0.75\n"));
  // Without --cost, nothing changes and nothing is said.
  auto plain = runTallyglow({"report", "daily", "--days", "1"});
  EXPECT_EQ(plain.err, "");
  EXPECT_THAT(plain.out, Not(HasSubstr("COST")));
  EXPECT_THAT(runTallyglow({"report", "weekly", "--cost"}).out, HasSubstr("       1.00\n"));
  EXPECT_THAT(runTallyglow({"report", "monthly", "--cost", "--json"}).out, HasSubstr("\"cost_usd\": 1.000000"));
}

TEST_F(CostAndProjects, AUserFileOverridesAPriceAndAddsAModel) {
  collect();
  auto before = runTallyglow({"prices", "--check"});
  EXPECT_EQ(before.exitCode, 0);
  EXPECT_EQ(before.out, "models in the store without a price (add them to ~/.tallyglow/prices.json):\n"
                        "  mystery-model\n");
  writeText(m_home / ".tallyglow/prices.json",
            R"({"models": {"mystery-model": {"input": 100000, "output": 0, "cache_write": 0, "cache_read": 0},
                           "gpt-5-codex": {"input": 2, "output": 10, "cache_write": 0, "cache_read": 0.125}}})");
  EXPECT_EQ(runTallyglow({"prices", "--check"}).out, "every model in the store has a price\n");
  auto listing = runTallyglow({"prices"});
  EXPECT_THAT(listing.out, HasSubstr("prices of 2026-12-16 from "));
  EXPECT_THAT(listing.out, HasSubstr("gpt-5-codex            2.000    10.000"));
  EXPECT_THAT(listing.out, HasSubstr("\"" + (m_home / ".tallyglow/prices.json") + "\""));

  auto table = runTallyglow({"report", "today", "--cost"});
  EXPECT_EQ(table.err, "");
  // 600000*2 + 400000*0.125 + 20000*10 micro-dollars; the mystery model's 5 input tokens at $100000 per million.
  EXPECT_THAT(table.out, HasSubstr("     1020000       1.45\n"));
  EXPECT_THAT(table.out, HasSubstr("      314620       1.51\n"));

  writeText(m_home / ".tallyglow/prices.json", "{\"models\": {\"x\": 1}}");
  auto broken = runTallyglow({"report", "today", "--cost"});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err, "error: read prices \"" + (m_home / ".tallyglow/prices.json") + "\": model \"x\": not an object\n");
}

TEST_F(CostAndProjects, ProjectsAddUpToTheDailyTotals) {
  collect();
  auto projects = runTallyglow({"report", "projects", "--days", "1", "--cost"});
  EXPECT_EQ(projects.exitCode, 0) << projects.err;
  EXPECT_EQ(projects.out,
            "PROJECT             CLAUDE        CODEX     OPENCODE        TOTAL       COST\n"
            "~/src/tool               0      1020000            0      1020000       1.00\n"
            "~/src/app           314610            0       300010       614620       1.76\n"
            "-home-u-other           10            0            0           10          ?\n");
  auto json = runTallyglow({"report", "projects", "--json"});
  EXPECT_THAT(json.out, HasSubstr("\"days\": 30,\n"));
  EXPECT_THAT(json.out, HasSubstr("      \"project\": \"~/src/app\",\n"
                                  "      \"providers\": {\"claude\": 314610, \"codex\": 0, \"opencode\": 300010},\n"
                                  "      \"total_tokens\": 614620\n"));
  auto since = runTallyglow({"report", "projects", "--days", "3", "--since", "2026-01-01"});
  EXPECT_EQ(since.exitCode, 1);
  EXPECT_EQ(since.err, "error: --days and --since cannot be combined\n");
  auto future = runTallyglow({"report", "projects", "--since", "2099-01-01", "--until", "2099-01-02"});
  EXPECT_EQ(future.out, "no usage rows found\n");
}

// A Codex turn that works in another folder counts there from that turn on.
TEST_F(CostAndProjects, ACodexTurnCountsInItsOwnFolder) {
  writeText(m_home / ".codex/sessions/2026/moved.jsonl",
            codexMeta("moved", "", isoAgo(200), fmt::format(R"("cwd":"{}",)", m_home / "src/first")) +
                codexTotal(isoAgo(150), 100, 0, 1) +
                fmt::format(R"({{"type":"turn_context","payload":{{"model":"gpt-5-codex","cwd":"{}"}}}})",
                            m_home / "src/second") +
                "\n" + codexTotal(isoAgo(140), 300, 0, 3));
  collect();
  auto json = runTallyglow({"report", "projects", "--days", "1", "--json"});
  EXPECT_THAT(json.out, HasSubstr("\"project\": \"~/src/first\",\n"
                                  "      \"providers\": {\"claude\": 0, \"codex\": 101, \"opencode\": 0},\n"));
  EXPECT_THAT(json.out, HasSubstr("\"project\": \"~/src/second\",\n"
                                  "      \"providers\": {\"claude\": 0, \"codex\": 202, \"opencode\": 0},\n"));
}

TEST_F(CostAndProjects, StatusLineFromClaudeCodesInput) {
  collect();
  const std::string input =
      fmt::format(R"({{"session_id":"s1","transcript_path":"{}","cwd":"{}","model":{{"id":"claude-opus-4-5"}}}})",
                  m_home / ".claude/projects/-home-u-app/s1.jsonl", m_home / "src/app");
  auto line = runTallyglowWithInput({"statusline"}, input);
  EXPECT_EQ(line.exitCode, 0);
  EXPECT_EQ(line.out, "today 1.6M $? | session 314.6k | app 614.6k\n");
  EXPECT_EQ(runTallyglowWithInput({"statusline", "--cost=false"}, input).out, "today 1.6M | session 314.6k | app 614.6k\n");
  // Without the transcript's path, the session is found by its id.
  EXPECT_EQ(runTallyglowWithInput({"statusline", "--cost=false"}, R"({"session_id":"s1"})").out,
            "today 1.6M | session 314.6k\n");
  for (const char* odd : {"", "not json", "[1,2]", R"({"session_id": 7, "workspace": "x"})"}) {
    SCOPED_TRACE(odd);
    auto oddLine = runTallyglowWithInput({"statusline", "--cost=false"}, odd);
    EXPECT_EQ(oddLine.exitCode, 0);
    EXPECT_EQ(oddLine.out, "today 1.6M\n");
  }
  auto nothing = runTallyglowWithInput({"statusline", "--db", m_home / "none.db"}, input);
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.out, "today 0 (nothing collected yet)\n");
}

}  // namespace
