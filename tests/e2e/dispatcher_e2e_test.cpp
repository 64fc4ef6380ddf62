// The command front end, run through the real binary.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallyglow/cli/app.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::runTallyglow;

// The usage text, from its one source.
const std::string kUsage(cli::kUsage);

TEST(Dispatcher, HelpUnknownAndMissingWords) {
  testing_support::TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string stderrText;
  } cases[] = {
      {{}, "error: " + kUsage + "\n"},
      {{"help"}, "error: " + kUsage + "\n"},
      {{"-h"}, "error: " + kUsage + "\n"},
      {{"--help"}, "error: " + kUsage + "\n"},
      {{"-help"}, "error: unknown command \"-help\"\n\n" + kUsage + "\n"},
      {{"Collect"}, "error: unknown command \"Collect\"\n\n" + kUsage + "\n"},
      {{"report"}, "error: missing report subcommand: use 'today' or 'daily'\n"},
      {{"report", "yearly"}, "error: unknown report subcommand \"yearly\"\n"},
      {{"generate"}, "error: missing generate subcommand: use 'heatmap'\n"},
      {{"generate", "png"}, "error: unknown generate subcommand \"png\"\n"},
      {{"sync"}, "error: missing sync subcommand: use 'github'\n"},
      {{"sync", "gitlab"}, "error: unknown sync subcommand \"gitlab\"\n"},
      {{"run"}, "error: missing run subcommand: use 'daily'\n"},
      {{"run", "hourly"}, "error: unknown run subcommand \"hourly\"\n"},
      {{"schedule"}, "error: missing schedule subcommand: use 'install', 'status', or 'remove'\n"},
      {{"schedule", "list"}, "error: unknown schedule subcommand \"list\"\n"},
      {{"collect", "--provider", "Codex"}, "error: unsupported provider \"Codex\"\n"},
      {{"collect", "--provider=codex,claude"}, "error: unsupported provider \"codex,claude\"\n"},
      {{"collect", "--jobs=-1"}, "error: --jobs must be between 0 and 64\n"},
      {{"collect", "--jobs", "65"}, "error: --jobs must be between 0 and 64\n"},
      {{"report", "daily", "--days", "0"}, "error: --days must be positive\n"},
      {{"report", "daily", "--days=-3"}, "error: --days must be positive\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto result = runTallyglow(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.stderrText);
  }
}

TEST(Dispatcher, OptionErrorsPrintMessageListingAndErrorLine) {
  testing_support::TempHome home;
  const std::string listing =
      "Usage of report daily:\n"
      "  -all-machines\n    \tevery machine's totals from the repository's machine files\n"
      "  -by-model\n    \tone row per model\n"
      "  -cost\n    \tadd the cost in US dollars at list prices\n"
      "  -days int\n    \tnumber of local days to show (default 30)\n"
      "  -db string\n    \tsqlite database path (default \"" + (home / ".tallyglow/tallyglow.db") + "\")\n"
      "  -json\n    \temit JSON\n"
      "  -output-dir string\n    \toutput directory relative to repo-dir, with --all-machines (default \"docs\")\n"
      "  -repo-dir string\n    \tgit repository directory, with --all-machines (default \".\")\n"
      "  -since string\n    \tfirst local day, YYYY-MM-DD (inclusive)\n"
      "  -until string\n    \tlast local day, YYYY-MM-DD (inclusive; default today)\n";
  auto missing = runTallyglow({"report", "daily", "--days"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "flag needs an argument: -days\n" + listing + "error: flag needs an argument: -days\n");

  auto help = runTallyglow({"report", "daily", "-h"});
  EXPECT_EQ(help.err, listing + "error: flag: help requested\n");

  auto collectHelp = runTallyglow({"collect", "--help"});
  EXPECT_EQ(collectHelp.err,
            "Usage of collect:\n  -db string\n    \tsqlite database path (default \"" +
                (home / ".tallyglow/tallyglow.db") +
                "\")\n  -jobs int\n    \tfiles read at once (0: one per core, three at most)\n"
                "  -provider string\n    \tall|codex|claude|opencode (default \"all\")\n"
                "error: flag: help requested\n");
}

TEST(Dispatcher, WithoutHomeACommandToldWhereTheStoreIsStillWorks) {
  testing_support::TempHome home;
  home.env().set("HOME", std::nullopt);
  home.env().set("CLAUDE_CONFIG_DIR", home / "claude");
  home.env().set("CODEX_HOME", home / "codex");
  home.env().set("OPENCODE_DATA_DIR", home / "opencode");
  auto collect = runTallyglow({"collect", "--db", home / "t.db"});
  EXPECT_EQ(collect.exitCode, 0) << collect.err;
  auto report = runTallyglow({"report", "today", "--db", home / "t.db"});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  // Without --db the default store needs the home folder.
  auto result = runTallyglow({"report", "today"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: resolve home dir: $HOME is not defined\n");
}

TEST(Dispatcher, AReportNeverMakesAStore) {
  testing_support::TempHome home;
  // A typo in --db is an error naming the path, and nothing is made.
  auto typo = runTallyglow({"report", "today", "--db", home / "some/typo/usage.db"});
  EXPECT_EQ(typo.exitCode, 1);
  EXPECT_EQ(typo.err, "error: open sqlite: there is no database at \"" + (home / "some/typo/usage.db") + "\"\n");
  EXPECT_FALSE(std::filesystem::exists(home / "some"));
  // The default store not there yet: no rows, and still nothing made.
  auto fresh = runTallyglow({"report", "daily", "--json"});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_THAT(fresh.out, ::testing::HasSubstr("\"rows\": []"));
  EXPECT_FALSE(std::filesystem::exists(home / ".tallyglow"));
}

TEST(Dispatcher, BadDatabasePathsFailWithOneLine) {
  testing_support::TempHome home;
  testing_support::writeText(home / "junk.db", std::string(4096, 'j'));
  struct Case {
    std::string db;
    std::string err;
  } cases[] = {
      {home.home(), "error: open sqlite: unable to open database file\n"},
      {home / "junk.db", "error: migrate sqlite: file is not a database\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto result = runTallyglow({"report", "today", "--db", c.db});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
  // Nothing was created beside the junk file.
  EXPECT_FALSE(std::filesystem::exists(home / "junk.db-journal"));
}

}  // namespace
