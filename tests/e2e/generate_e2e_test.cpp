// generate heatmap through the real binary.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/support/test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using namespace testing_support;

// Collects one reply, generates from inside an empty directory, and follows that reply into the
// JSON and the drawing. It then checks that the output depends on nothing but the data and the
// second it was made in.
TEST(GenerateHeatmap, WritesBothArtifactsUnderDocs) {
  TempHome home;
  // The usage is left at the helper's default, which the export counts as 100 tokens. The time is
  // a minute back so that it is not in the future for the binary.
  writeText(home / ".claude/projects/p/a.jsonl",
            ClaudeLine{.timestamp = base::formatUTC(base::Instant{base::now().seconds - 60, 0, 0})}.text());
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  const std::string repo = home / "repo";
  std::filesystem::create_directories(repo);
  // No --output-dir is given, so this pins the default: docs/ below the directory the command is
  // run in.
  auto first = runTallyglow({"generate", "heatmap", "--days", "7"}, repo);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // Compared in full, so the order of the four files and the machine's name in the third path are
  // fixed as well.
  EXPECT_EQ(first.out, "generated: docs/usage.json\ngenerated: docs/heatmap.svg\ngenerated: docs/machines/" +
                           thisMachine() + ".json\ngenerated: docs/index.html\n");
  const std::string json = readText(repo + "/docs/usage.json");
  const std::string today = base::dayKey(base::localDate(base::now().seconds));
  EXPECT_THAT(json, HasSubstr("\"timezone\": \"UTC\",\n  \"days\": 7,")) << json;
  EXPECT_THAT(json, HasSubstr("\"day\": \"" + today + "\",\n      \"total_tokens\": 100,\n      \"providers\": {\n"
                      "        \"claude\": 100\n"));
  // The drawing must show the same day and total as the JSON, for both are views of one export.
  EXPECT_THAT(readText(repo + "/docs/heatmap.svg"), HasSubstr("<title>" + today + ": 100 tokens</title>"));

  // Twice in the same second gives identical files (a retry if the second ticked over).
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The second is read before and after the pair. If it is unchanged, both runs fell within it
    // and a time in the files cannot differ; if not, the pair proves nothing and a new one is
    // made.
    const int64_t before = base::now().seconds;
    runTallyglow({"generate", "heatmap", "--days", "7", "--output-dir", "a"}, repo);
    // A directory of its own keeps this run from overwriting the files it is to be compared with.
    runTallyglow({"generate", "heatmap", "--days", "7", "--output-dir", "b"}, repo);
    if (base::now().seconds != before) continue;
    EXPECT_EQ(readText(repo + "/a/usage.json"), readText(repo + "/b/usage.json"));
    EXPECT_EQ(readText(repo + "/a/heatmap.svg"), readText(repo + "/b/heatmap.svg"));
    // One pair made within a single second settles it.
    break;
  }
}

// Covers the spelling of arguments: a path with "./" and a closing slash, a value joined by "=",
// and day counts below one.
TEST(GenerateHeatmap, CleansPathsAndRejectsBadDays) {
  TempHome home;
  auto cleaned = runTallyglow(
      {"generate", "heatmap", "--output-dir", "./out/", "--days=3", "--db", home / "t.db", "--machine", "box-1"},
      home.home());
  // "./out/" must come back as "out" in the printed paths, without a doubled slash, and --machine
  // replaces this machine's name in the file name.
  EXPECT_EQ(cleaned.out, "generated: out/usage.json\ngenerated: out/heatmap.svg\ngenerated: out/machines/box-1.json\n"
                         "generated: out/index.html\n");
  const std::string json = readText(home / "out/usage.json");
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 7);  // the document, three days, three empty maps
  // Nothing was collected into the new t.db, so a total such as 1 or 100 could only come from some
  // other database.
  EXPECT_THAT(json, Not(HasSubstr("\"total_tokens\": 1")));

  // Zero and a negative count share one message, so 1 is the smallest count that can pass.
  for (const char* days : {"0", "-5"}) {
    auto rejected = runTallyglow({"generate", "heatmap", "--days", days, "--output-dir", "never"}, home.home());
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.err, "error: --days must be positive\n");
  }
  // The refusal has to come before any output is made: not even the directory may be left behind.
  EXPECT_FALSE(std::filesystem::exists(home / "never"));
}

}  // namespace

namespace {

using namespace testing_support;

// Walks one docs/index.html through its states in order: absent, written by tallyglow, written by
// the user, and a symbolic link. Each step builds on the file left by the one before, so the steps
// cannot be reordered freely.
TEST(GenerateHeatmap, ThePageIsWrittenWhereNoPageOfTheUsersIsInTheWay) {
  TempHome home;
  const std::vector<std::string> generate = {"generate", "heatmap", "--days", "3", "--db", home / "t.db",
                                             "--machine", "box"};
  // Copies the common arguments on every call, so flags from one run do not pile up in the next.
  auto withFlags = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = generate;
    args.insert(args.end(), extra.begin(), extra.end());
    return runTallyglow(args, home.home());
  };
  // --page=false: none.
  EXPECT_EQ(withFlags({"--page=false"}).exitCode, 0);
  // Can only be checked now, while no earlier run has written a page.
  EXPECT_FALSE(std::filesystem::exists(home / "docs/index.html"));
  // By default: written, and written again.
  EXPECT_THAT(withFlags({}).out, HasSubstr("generated: docs/index.html\n"));
  // The page carries the data itself, under the name given with --machine.
  EXPECT_THAT(readText(home / "docs/index.html"), HasSubstr("\"machines\": {\"box\": {"));
  // Asking for the page outright is no conflict when tallyglow wrote the one in place. What counts
  // is whose page it is, not that one exists.
  EXPECT_THAT(withFlags({"--page"}).out, HasSubstr("generated: docs/index.html\n"));

  // The user's own page is kept as it is; asking for the page then is an error.
  writeText(home / "docs/index.html", "<h1>Mine</h1>\n");
  // Without --page the page is optional, so a foreign file costs only a notice and the run still
  // succeeds.
  auto kept = withFlags({});
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_THAT(kept.out, HasSubstr("kept: docs/index.html (a page tallyglow did not write)\n"));
  EXPECT_THAT(kept.out, ::testing::Not(HasSubstr("generated: docs/index.html")));
  // The same file with --page: now the caller has asked for something that cannot be done, so the
  // exit code has to say so.
  auto refused = withFlags({"--page"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "error: refuse to write \"docs/index.html\": tallyglow did not write the page there; move "
                         "it away to publish the usage page in its place\n");
  // Checked after both runs, so neither the notice nor the error may have touched the text.
  EXPECT_EQ(readText(home / "docs/index.html"), "<h1>Mine</h1>\n");
  // A link there is not followed, and not replaced either.
  std::filesystem::remove(home / "docs/index.html");
  // The target does not exist, so writing through the link would create it and give itself away.
  // The old page has to be removed first, because a link cannot be made over an existing file.
  std::filesystem::create_symlink(home / "elsewhere.html", home / "docs/index.html");
  EXPECT_EQ(withFlags({}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere.html"));
  // is_symlink looks at the link and not at its target, so a page put in the link's place would be
  // noticed.
  EXPECT_TRUE(std::filesystem::is_symlink(home / "docs/index.html"));
}

}  // namespace
