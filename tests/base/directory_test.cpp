#include "base/directory.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using testing_support::TempHome;
using testing_support::writeText;

std::set<std::pair<std::string, bool>> namesAndKinds(const std::vector<base::DirectoryEntry>& entries) {
  std::set<std::pair<std::string, bool>> out;
  for (const auto& entry : entries) out.emplace(entry.name, entry.isDirectory);
  return out;
}

TEST(Directory, ListsEveryEntryWithItsOwnKind) {
  TempHome home;
  const std::string dir = home / "d";
  writeText(dir + "/file", "x");
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  // Enough long names to take several reads of the kernel's listing.
  std::set<std::pair<std::string, bool>> expected{
      {"file", false}, {"sub", true}, {"fifo", false}, {"to-sub", false}, {"dangling", false}};
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "entry-" + std::to_string(i) + std::string(40, 'n');
    writeText(dir + "/" + name, "");
    expected.emplace(name, false);
  }

  auto opened = base::Directory::open(dir);
  ASSERT_TRUE(opened) << opened.error().message();
  auto first = opened->entries();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size(), expected.size());  // no "." or "..", nothing twice
  EXPECT_EQ(namesAndKinds(*first), expected);
  auto again = opened->entries();  // a second listing starts from the top
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(namesAndKinds(*again), expected);
}

TEST(Directory, OpensChildrenByNameNeverThroughALink) {
  TempHome home;
  const std::string dir = home / "d";
  writeText(dir + "/sub/inner", "");
  writeText(dir + "/plain", "");
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/to-sub").c_str()), 0);
  auto opened = base::Directory::open(dir);
  ASSERT_TRUE(opened) << opened.error().message();

  auto sub = opened->openChild("sub", dir + "/sub");
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(namesAndKinds(*sub->entries()), (std::set<std::pair<std::string, bool>>{{"inner", false}}));

  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"to-sub", "not a directory"},  // O_NOFOLLOW with O_DIRECTORY: ENOTDIR
      {"missing", "no such file or directory"},
      {"plain", "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = opened->openChild(c.name, dir + "/" + c.name);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "open " + dir + "/" + c.name + ": " + c.reason);
  }
  EXPECT_EQ(base::Directory::open(home / "missing").error().message(),
            "open " + (home / "missing") + ": no such file or directory");
}

TEST(Directory, StatsEntriesAsStatPathDoes) {
  TempHome home;
  const std::string dir = home / "d";
  writeText(dir + "/file", "12345");
  testing_support::setModTime(dir + "/file", 1700000000, 123456789);
  ASSERT_EQ(::symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  auto opened = base::Directory::open(dir);
  ASSERT_TRUE(opened) << opened.error().message();

  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    auto info = opened->stat(name, dir + "/" + name);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->sizeBytes, 5);
    EXPECT_EQ(info->modTime.seconds, 1700000000);
    EXPECT_EQ(info->modTime.nanos, 123456789);
    EXPECT_TRUE(info->isRegular);
  }
  auto own = opened->stat("link", dir + "/link", false);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_TRUE(own->isSymlink);

  auto dangling = opened->stat("dangling", dir + "/dangling");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().isNotFound());
  EXPECT_EQ(dangling.error().message(), base::statPath(dir + "/dangling").error().message());
}

}  // namespace
