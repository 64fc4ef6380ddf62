#include "tallyglow/collect/reading/discovery.h"

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>

#include <fcntl.h>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tallyglow/collect/claude/claude_assistant.h"
#include "tallyglow/collect/codex/codex_assistant.h"
#include "tallyglow/collect/opencode/opencode_assistant.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::TempHome;
using testing_support::writeText;

std::vector<std::string> paths(const base::Result<std::vector<collect::FoundFile>>& found) {
  std::vector<std::string> out;
  for (const collect::FoundFile& file : *found) out.push_back(file.Path);
  return out;
}

TEST(Roots, DefaultsUnderHome) {
  TempHome home;
  EXPECT_EQ(*collect::claudeRoots(collect::Environment::ofProcess()),
            (std::vector<std::string>{home / ".config/claude/projects", home / ".claude/projects"}));
  EXPECT_EQ(*collect::codexRoots(collect::Environment::ofProcess()),
            (std::vector<std::string>{home / ".codex/sessions", home / ".codex/archived_sessions"}));
  EXPECT_EQ(*collect::openCodeDBPath(collect::Environment::ofProcess()), home / ".local/share/opencode/opencode.db");
}

TEST(Roots, EnvironmentOverrides) {
  TempHome home;
  home.env().set("CLAUDE_CONFIG_DIR", " /a , ,/b/projects,/c//projects ");
  home.env().set("CODEX_HOME", " /codex/ ");
  home.env().set("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(*collect::claudeRoots(collect::Environment::ofProcess()), (std::vector<std::string>{"/a/projects", "/b/projects", "/c//projects"}));
  EXPECT_EQ(*collect::codexRoots(collect::Environment::ofProcess()), (std::vector<std::string>{"/codex/sessions", "/codex/archived_sessions"}));
  EXPECT_EQ(*collect::openCodeDBPath(collect::Environment::ofProcess()), "/xdg/opencode/opencode.db");
  home.env().set("OPENCODE_DATA_DIR", "/oc");
  EXPECT_EQ(*collect::openCodeDBPath(collect::Environment::ofProcess()), "/oc/opencode.db");

  home.env().set("CLAUDE_CONFIG_DIR", "   ");  // blank counts as unset
  EXPECT_EQ(collect::claudeRoots(collect::Environment::ofProcess())->front(), home / ".config/claude/projects");
}

TEST(Roots, TheHomeFolderIsNeededOnlyWhereNoVariableNamesThePlace) {
  TempHome home;
  home.env().set("HOME", std::nullopt);
  for (const auto& error : {collect::claudeRoots(collect::Environment::ofProcess()).error(), collect::codexRoots(collect::Environment::ofProcess()).error(), collect::openCodeDBPath(collect::Environment::ofProcess()).error()}) {
    EXPECT_EQ(error.message(), "resolve home directory: $HOME is not defined");
  }
  home.env().set("CLAUDE_CONFIG_DIR", "/a");
  home.env().set("CODEX_HOME", "/c");
  home.env().set("OPENCODE_DATA_DIR", "/o");
  EXPECT_EQ(*collect::claudeRoots(collect::Environment::ofProcess()), std::vector<std::string>{"/a/projects"});
  EXPECT_EQ(*collect::codexRoots(collect::Environment::ofProcess()), (std::vector<std::string>{"/c/sessions", "/c/archived_sessions"}));
  EXPECT_EQ(*collect::openCodeDBPath(collect::Environment::ofProcess()), "/o/opencode.db");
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
  EXPECT_EQ(paths(found), (std::vector<std::string>{r1 + "/.jsonl", r1 + "/A.JSONL", r1 + "/b.Jsonl",
                                                    r1 + "/sub/deep/z.jsonl", r2 + "/0first.jsonl"}));
}

TEST(Discover, FollowsARootThatIsALinkAndNoLinkBelowIt) {
  TempHome home;
  const std::string root = home / "root";
  writeText(home / "outside/x.jsonl", "");
  ::mkdir(root.c_str(), 0755);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside").c_str(), (root + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((home / "outside/x.jsonl").c_str(), (root + "/file.jsonl").c_str()), 0);
  // A root linked to another disk, as dotfile managers do: followed, and its
  // files keep the path as the user gave it.
  ASSERT_EQ(::symlink((home / "outside").c_str(), (home / "linkroot").c_str()), 0);
  auto found = collect::discoverJSONLFiles({root, home / "linkroot"});
  ASSERT_TRUE(found) << found.error().message();
  // A link to a file counts as a file entry; links to directories below a root are not entered.
  EXPECT_EQ(paths(found), (std::vector<std::string>{home / "linkroot/x.jsonl", root + "/file.jsonl"}));
}

TEST(Discover, PassesOverADirectoryThatVanishesOrTurnsIntoALinkWhileItIsListed) {
  TempHome home;
  const std::string root = home / "root";
  writeText(root + "/stay/a.jsonl", "");
  writeText(home / "elsewhere/b.jsonl", "");
  std::atomic<bool> done = false;
  // Another process replaces a folder by a link and back, or removes it, all the time.
  std::thread flipper([&] {
    const std::string flip = root + "/flip", moved = root + "/.flip";
    writeText(flip + "/c.jsonl", "");
    for (int i = 0; !done; ++i) {
      ::rename(flip.c_str(), moved.c_str());
      if (i % 2 == 0) {
        ::symlink((home / "elsewhere").c_str(), flip.c_str());
        ::unlink(flip.c_str());
      }
      ::rename(moved.c_str(), flip.c_str());
    }
  });
  for (int walk = 0; walk < 3000; ++walk) {
    auto found = collect::discoverJSONLFiles({root}, 1 + walk % 3);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_FALSE(paths(found).empty());
    EXPECT_EQ(paths(found).back(), root + "/stay/a.jsonl");
  }
  done = true;
  flipper.join();
}

TEST(Discover, APathLongerThanTheSystemOpensIsFoundAsSuch) {
  TempHome home;
  const std::string root = home / "root";
  writeText(root + "/short.jsonl", "");
  // Twenty folders of 250 bytes: made by descriptor, since no path reaches them.
  const std::string name(250, 'd');
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string deep = root;
  for (int level = 0; level < 20; ++level) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    deep += "/" + name;
  }
  ::close(::openat(dir, "t.jsonl", O_CREAT | O_WRONLY, 0644));
  ::close(dir);
  auto found = collect::discoverJSONLFiles({root});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  // The first folder whose path is too long stands for all below it.
  EXPECT_GE((*found)[0].Path.size(), size_t(PATH_MAX));
  EXPECT_TRUE((*found)[0].Path.starts_with(root + "/" + name));
  ASSERT_FALSE((*found)[0].Info);
  EXPECT_EQ((*found)[0].Info.error().errnum(), ENAMETOOLONG);
  EXPECT_EQ((*found)[1].Path, root + "/short.jsonl");
}

TEST(Discover, EachFileCarriesWhatStatSaidOfIt) {
  TempHome home;
  const std::string root = home / "root";
  writeText(root + "/a.jsonl", "12345");
  testing_support::setModTime(root + "/a.jsonl", 1700000000, 5000000);
  writeText(home / "outside.jsonl", "123");
  ASSERT_EQ(::symlink((home / "outside.jsonl").c_str(), (root + "/b.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (root + "/c.jsonl").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/d.jsonl").c_str(), 0644), 0);
  auto found = collect::discoverJSONLFiles({root});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 4U);
  const auto& a = (*found)[0].Info;
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->sizeBytes, 5);
  EXPECT_EQ(a->modTime.seconds, 1700000000);
  EXPECT_EQ(a->modTime.nanos, 5000000);
  ASSERT_TRUE((*found)[1].Info);  // through the link
  EXPECT_EQ((*found)[1].Info->sizeBytes, 3);
  ASSERT_FALSE((*found)[2].Info);
  EXPECT_EQ((*found)[2].Info.error().message(), "stat " + root + "/c.jsonl: no such file or directory");
  ASSERT_TRUE((*found)[3].Info);
  EXPECT_FALSE((*found)[3].Info->isRegular);
}

// A tree wide and deep enough that the walk's threads share its work.
void writeWideDeepTree(const std::string& root) {
  for (int i = 0; i < 300; ++i) writeText(root + "/wide/w" + std::to_string(i) + "/s.jsonl", "");
  std::string deep = root + "/deep";
  for (int i = 0; i < 40; ++i) {
    deep += "/d" + std::to_string(i % 3);
    writeText(deep + "/x" + std::to_string(i) + ".JSONL", "");
    writeText(deep + "/skip" + std::to_string(i) + ".json", "");
  }
  for (const char* name : {"a-b", "a", "a.b", "a b"}) writeText(root + "/order/" + name + "/f.jsonl", "");
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Discover, SameFilesOnAnyNumberOfThreadsWithFewDescriptors) {
  TempHome home;
  const std::string root = home / "root";
  writeWideDeepTree(root);
  std::vector<std::string> expected;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.is_directory() && extension == ".jsonl") expected.push_back(entry.path());
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 344U);

  // The walk holds about as many descriptors as the tree is deep, not one
  // per directory waiting to be listed: 300 side by side must not need 300.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 24);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    auto found = collect::discoverJSONLFiles({root + "/wide", root, root + "/deep/d0"}, jobs);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(paths(found), expected);
    // Listed in the background while the caller goes on, the same.
    collect::BackgroundDiscovery listed({root + "/wide", root, root + "/deep/d0"});
    listed.start(jobs);
    auto taken = listed.take(jobs);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(paths(taken), expected);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// Locks directories against this test: as root, by looking at files as an
// unprivileged user (the threads the walk starts inherit that).
class LockedDirs {
 public:
  explicit LockedDirs(const std::string& home) {
    ::chmod(home.c_str(), 0755);
    if (::geteuid() == 0) {
      ::setfsuid(65534);
      m_dropped = true;
    }
  }
  ~LockedDirs() {
    if (m_dropped) ::setfsuid(0);
  }
  LockedDirs(const LockedDirs&) = delete;
  LockedDirs& operator=(const LockedDirs&) = delete;

 private:
  bool m_dropped = false;
};

TEST(Discover, ReportsTheFailureAWalkInNameOrderMeetsFirst) {
  TempHome home;
  const std::string r1 = home / "r1", r2 = home / "r2";
  // "a-b" sorts before "a/c" as text, but a walk enters "a" first.
  for (const char* dir : {"a/c", "a-b", "a/d", "z"}) writeText(r1 + "/" + dir + "/f.jsonl", "");
  writeText(r2 + "/0/f.jsonl", "");
  for (const char* dir : {"a/c", "a-b", "z"}) ::chmod((r1 + "/" + dir).c_str(), 0);
  ::chmod((r2 + "/0").c_str(), 0);
  LockedDirs locked(home.home());
  for (int jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    auto found = collect::discoverJSONLFiles({r1, r2}, jobs);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "walk root \"" + r1 + "\": open " + r1 + "/a/c: permission denied");
    collect::BackgroundDiscovery listed({r1, r2});
    listed.start(jobs);
    auto taken = listed.take(jobs);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), found.error().message());
  }
}

}  // namespace
