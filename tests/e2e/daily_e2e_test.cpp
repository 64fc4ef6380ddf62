// run daily and sync github through the real binary, with real git.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/publish/git_fixture.h"

namespace {

using ::testing::HasSubstr;

using namespace testing_support;

class RunDaily : public ::testing::Test {
 protected:
  void SetUp() override {
    m_project = makeClone(m_home.home(), "project", "# Project\n");
    writeText(m_home / ".claude/projects/p/a.jsonl",
              ClaudeLine{.timestamp = base::formatUTC(base::Instant{base::now().seconds - 60, 0, 0})}.text());
  }
  TempHome m_home;
  GitClone m_project;
};

TEST_F(RunDaily, CollectsThenSyncs) {
  auto run = runTallyglow({"run", "daily", "--days", "30"}, m_project.work);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Without --machine, this host's name.
  const std::string machine = thisMachine();
  EXPECT_EQ(run.out, "codex: scanned=0 skipped=0 events=0\nclaude: scanned=1 skipped=0 events=1\n"
                     "opencode: scanned=0 skipped=0 events=0\n"
                     "generated: docs/usage.json\ngenerated: docs/heatmap.svg\ngenerated: docs/machines/" +
                         machine + ".json\ngenerated: docs/index.html\nsynced docs to origin/main\n");
  EXPECT_EQ(git(m_project.origin, {"ls-tree", "-r", "--name-only", "main"}),
            "README.md\ndocs/heatmap.svg\ndocs/index.html\ndocs/machines/" + machine + ".json\ndocs/usage.json");
}

TEST_F(RunDaily, BadOptionsFailBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"run", "daily", "--days", "0"}, "error: --days must be positive\n"},
      {{"run", "daily", "--provider", "Claude"}, "error: unsupported provider \"Claude\"\n"},
      {{"sync", "github", "--days=-1"}, "error: --days must be positive\n"},
  };
  for (const auto& c : cases) {
    auto run = runTallyglow(c.args, m_project.work);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(m_home / ".tallyglow"));
  EXPECT_FALSE(std::filesystem::exists(m_project.work + "/docs"));
}

TEST_F(RunDaily, ACollectFailureLeavesTheRepositoryAlone) {
  // A directory where OpenCode's database belongs.
  const std::string database = m_home / ".local/share/opencode/opencode.db";
  std::filesystem::create_directories(database);
  auto run = runTallyglow({"run", "daily"}, m_project.work);
  EXPECT_EQ(run.exitCode, 1);
  // The other assistants are still collected and say so.
  EXPECT_THAT(run.out, testing::StartsWith("codex: scanned=0 skipped=0 events=0\nclaude: scanned="));
  EXPECT_EQ(run.err, "error: opencode: opencode db \"" + database + "\" is not a regular file\n");
  EXPECT_FALSE(std::filesystem::exists(m_project.work + "/docs"));
  EXPECT_EQ(git(m_project.origin, {"log", "--format=%s", "main"}), "Initial commit");
}

TEST_F(RunDaily, OnlyTheChosenProviderIsCollectedButAllAreExported) {
  auto run = runTallyglow({"run", "daily", "--provider", "opencode", "--repo-dir", m_project.work,
                           "--profile-remote", "ignored"}, m_home.home());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("opencode: scanned=0 skipped=0 events=0\ngenerated: "));
}

TEST_F(RunDaily, ListingSharesTheSyncOptions) {
  auto help = runTallyglow({"run", "daily", "-h"});
  EXPECT_THAT(help.err, HasSubstr("  -profile-asset string\n    \theatmap asset path relative to profile repo (default \"heatmap.svg\")\n"
                          "  -profile-branch string\n    \tbranch to push for profile repo (defaults to current branch)\n")) << help.err;
  EXPECT_THAT(help.err, HasSubstr("  -provider string\n    \tall|codex|claude|opencode (default \"all\")\n"));
  EXPECT_THAT(help.err, HasSubstr("  -output-dir string\n    \toutput directory relative to repo-dir (default \"docs\")\n"));
  EXPECT_TRUE(help.err.starts_with("Usage of run daily:\n  -branch string\n"));
}

}  // namespace
