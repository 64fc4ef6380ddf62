#include "tallyglow/collect/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using testing_support::TempHome;
using testing_support::writeText;

TEST(Roots, DefaultsUnderHome) {
  TempHome home;
  EXPECT_EQ(*collect::claudeRoots(),
            (std::vector<std::string>{home / ".config/claude/projects", home / ".claude/projects"}));
  EXPECT_EQ(*collect::codexRoots(),
            (std::vector<std::string>{home / ".codex/sessions", home / ".codex/archived_sessions"}));
  EXPECT_EQ(*collect::opencodeDBPath(), home / ".local/share/opencode/opencode.db");
}

TEST(Roots, EnvironmentOverrides) {
  TempHome home;
  home.env().set("CLAUDE_CONFIG_DIR", " /a , ,/b/projects,/c//projects ");
  home.env().set("CODEX_HOME", " /codex/ ");
  home.env().set("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(*collect::claudeRoots(), (std::vector<std::string>{"/a/projects", "/b/projects", "/c//projects"}));
  EXPECT_EQ(*collect::codexRoots(), (std::vector<std::string>{"/codex/sessions", "/codex/archived_sessions"}));
  EXPECT_EQ(*collect::opencodeDBPath(), "/xdg/opencode/opencode.db");
  home.env().set("OPENCODE_DATA_DIR", "/oc");
  EXPECT_EQ(*collect::opencodeDBPath(), "/oc/opencode.db");

  home.env().set("CLAUDE_CONFIG_DIR", "   ");  // blank counts as unset
  EXPECT_EQ(collect::claudeRoots()->front(), home / ".config/claude/projects");
}

TEST(Roots, MissingHomeFailsEvenWithOverrides) {
  TempHome home;
  home.env().set("CLAUDE_CONFIG_DIR", "/a");
  home.env().set("HOME", std::nullopt);
  for (const auto& error : {collect::claudeRoots().error(), collect::codexRoots().error()}) {
    EXPECT_EQ(error.message(), "resolve home directory: $HOME is not defined");
  }
  EXPECT_FALSE(collect::opencodeDBPath());
}

TEST(Discover, ExtensionRulesSortingAndDeduplication) {
  TempHome home;
  const std::string r1 = home / "r1", r2 = home / "r2";
  for (const char* name : {"A.JSONL", "b.Jsonl", "c.jsonl.bak", "jsonl", ".jsonl", "sub/deep/z.jsonl"}) {
    writeText(r1 + "/" + name, "");
  }
  writeText(r2 + "/0first.jsonl", "");
  ::mkdir((r1 + "/dir.jsonl").c_str(), 0755);  // a directory is walked, not taken
  const auto found = collect::discoverJSONLFiles({" " + r2 + " ", r1, r1, "", home / "missing", r1 + "/A.JSONL"});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{r1 + "/.jsonl", r1 + "/A.JSONL", r1 + "/b.Jsonl",
                                              r1 + "/sub/deep/z.jsonl", r2 + "/0first.jsonl"}));
}

TEST(Discover, NeverFollowsSymbolicLinks) {
  TempHome home;
  const std::string root = home / "root";
  writeText(home / "outside/x.jsonl", "");
  ::mkdir(root.c_str(), 0755);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside").c_str(), (root + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside/x.jsonl").c_str(), (root + "/file.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside").c_str(), (home / "linkroot").c_str()), 0);
  auto found = collect::discoverJSONLFiles({root, home / "linkroot"});
  ASSERT_TRUE(found) << found.error().message();
  // A link to a file counts as a file entry; links to directories are not entered.
  EXPECT_EQ(*found, std::vector<std::string>{root + "/file.jsonl"});
}

}  // namespace
