#include "tallyglow/publish/sync.h"

#include "base/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallyglow/store/store.h"
#include "tests/publish/git_fixture.h"
#include "tests/store/store_test_support.h"

namespace {

using ::testing::HasSubstr;

using namespace testing_support;

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    m_project = makeClone(m_home.home(), "project", "# Project\n");
    m_profile = makeClone(m_home.home(), "profile", "# Hello");
    auto store = store::Store::open(m_home / "t.db");
    ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/a", 1, base::Instant{},
                                         {makeEvent("e", "claude", "/a", "2025-03-09", 1234)}));
  }

  publish::SyncOptions options(const std::string& outputDir = "docs") {
    publish::SyncOptions o;
    o.Generate.DBPath = m_home / "t.db";
    o.Generate.Days = 7;
    o.Generate.OutputDir = base::cleanPath(m_project.work + "/" + outputDir);
    o.Generate.Now = m_now;
    o.RepoDir = m_project.work;
    o.Generate.Machine = "laptop";
    return o;
  }

  std::string sync(const publish::SyncOptions& o) {
    std::ostringstream out;
    auto status = publish::syncGitHub(o, out);
    std::string text = out.str();
    if (!status) text += "error: " + status.error().message();
    // Paths vary per test; show them relative to the home directory.
    for (size_t at; (at = text.find(m_home.home() + "/")) != std::string::npos;) {
      text.erase(at, m_home.home().size() + 1);
    }
    return text;
  }

  // Usage that the last sync did not publish yet.
  void addNewFigures() {
    auto store = store::Store::open(m_home / "t.db");
    ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/n", 1, base::Instant{}, {makeEvent("n", "claude", "/n", "2025-03-10", 7)}));
    store->close();
  }

  std::string originLog(const GitClone& clone) { return git(clone.origin, {"log", "--format=%s", "main"}); }
  std::string originFiles(const GitClone& clone) { return git(clone.origin, {"ls-tree", "-r", "--name-only", "main"}); }

  TempHome m_home{"Asia/Shanghai"};
  base::Instant m_now = *base::parseRFC3339("2025-03-10T09:30:00+08:00");
  GitClone m_project, m_profile;
};

TEST_F(Sync, CommitsAndPushesOnlyWhenTheIndexChanged) {
  EXPECT_EQ(sync(options()), "generated: project/docs/usage.json\ngenerated: project/docs/heatmap.svg\ngenerated: project/docs/machines/laptop.json\n"
            "generated: project/docs/index.html\n"
                             "synced docs to origin/main\n");
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nInitial commit");
  EXPECT_EQ(originFiles(m_project), "README.md\ndocs/heatmap.svg\ndocs/index.html\ndocs/machines/laptop.json\ndocs/usage.json");
  EXPECT_THAT(git(m_project.origin, {"show", "main:docs/usage.json"}), HasSubstr("\"total_tokens\": 1234"));

  // Same moment, same artifacts: nothing to commit and nothing pushed.
  EXPECT_EQ(sync(options()), "unchanged: project/docs/usage.json\nunchanged: project/docs/heatmap.svg\nunchanged: project/docs/machines/laptop.json\n"
            "unchanged: project/docs/index.html\n"
                             "no export changes to sync\n");
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nInitial commit");

  // An hour later with the same figures: the files stay as they were (their
  // generated_at included), so an automatic sync makes no commit.
  const std::string before = readText(m_project.work + "/docs/usage.json");
  auto later = options();
  later.Generate.Now.seconds += 3600;
  EXPECT_TRUE(sync(later).ends_with("no export changes to sync\n"));
  EXPECT_EQ(readText(m_project.work + "/docs/usage.json"), before);
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nInitial commit");

  // A changed figure commits as before.
  auto store = store::Store::open(m_home / "t.db");
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/b", 1, base::Instant{}, {makeEvent("f", "claude", "/b", "2025-03-10", 6)}));
  store->close();
  EXPECT_TRUE(sync(later).ends_with("synced docs to origin/main\n"));
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nUpdate token usage for 2025-03-10\nInitial commit");

  // Something else the user staged is committed with them.
  writeText(m_project.work + "/notes.txt", "mine");
  git(m_project.work, {"add", "notes.txt"});
  EXPECT_TRUE(sync(later).ends_with("synced docs to origin/main\n"));
  EXPECT_EQ(originFiles(m_project), "README.md\ndocs/heatmap.svg\ndocs/index.html\ndocs/machines/laptop.json\ndocs/usage.json\nnotes.txt");
}

TEST_F(Sync, APageOfTheUsersOwnIsNeitherReplacedNorCommitted) {
  const std::string page = m_project.work + "/docs/index.html";
  writeText(page, "<!DOCTYPE html><title>My project</title>\n");
  git(m_project.work, {"add", "docs/index.html"});
  git(m_project.work, {"commit", "-q", "-m", "My page"});
  git(m_project.work, {"push", "-q", "origin", "main"});
  // An edit the user has not committed yet stays theirs too.
  writeText(page, "<!DOCTYPE html><title>My project, edited</title>\n");
  EXPECT_EQ(sync(options()), "kept: project/docs/index.html (a page tallyglow did not write)\n"
                             "generated: project/docs/usage.json\ngenerated: project/docs/heatmap.svg\n"
                             "generated: project/docs/machines/laptop.json\nsynced docs to origin/main\n");
  EXPECT_EQ(readText(page), "<!DOCTYPE html><title>My project, edited</title>\n");
  EXPECT_EQ(git(m_project.origin, {"show", "main:docs/index.html"}), "<!DOCTYPE html><title>My project</title>");

  // Asked for, the page is refused with the reason, and nothing is published.
  auto forced = options();
  forced.Generate.Page = publish::PageMode::always;
  addNewFigures();
  EXPECT_THAT(sync(forced), HasSubstr("error: refuse to write \"project/docs/index.html\": tallyglow did not write the "
                                      "page there; move it away to publish the usage page in its place"));
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nMy page\nInitial commit");

  // Once the user's page is gone, tallyglow's takes its place and is published.
  git(m_project.work, {"rm", "-q", "-f", "docs/index.html"});
  EXPECT_THAT(sync(options()), HasSubstr("generated: project/docs/index.html\n"));
  EXPECT_THAT(git(m_project.origin, {"show", "main:docs/index.html"}),
              HasSubstr("<meta name=\"generator\" content=\"tallyglow usage page\">"));
}

TEST_F(Sync, ACommitWhosePushFailedIsPushedByTheNextRun) {
  // The remote answers fetches but refuses the push.
  git(m_project.work, {"remote", "set-url", "--push", "origin", m_home / "missing.git"});
  const std::string failed = sync(options());
  EXPECT_THAT(failed, HasSubstr("error: git push --porcelain --end-of-options origin main: exit status 128\nfatal: '"))
      << failed;
  EXPECT_EQ(git(m_project.work, {"log", "-1", "--format=%s"}), "Update token usage for 2025-03-10");
  // Nothing new to commit, but the commit the remote lacks goes out.
  git(m_project.work, {"remote", "set-url", "--push", "origin", m_project.origin});
  EXPECT_TRUE(sync(options()).ends_with("synced docs to origin/main\n"));
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nInitial commit");
  EXPECT_TRUE(sync(options()).ends_with("no export changes to sync\n"));
}

TEST_F(Sync, GivenBranchIsPushedWithoutAskingForTheCurrentOne) {
  git(m_project.work, {"checkout", "-q", "-b", "feature"});
  // A git on PATH that logs its arguments before running the real one.
  const std::string bin = m_home / "bin";
  writeText(bin + "/git", "#!/bin/sh\necho \"$*\" >> \"" + (m_home / "git.log") + "\"\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin + "/git").c_str(), 0755);
  m_home.env().set("PATH", bin + ":" + std::string(std::getenv("PATH")));
  auto o = options();
  o.Branch = "main";
  EXPECT_TRUE(sync(o).ends_with("synced docs to origin/main\n"));
  const std::string log = readText(m_home / "git.log");
  // On another branch than the one pushed, nothing is brought in.
  EXPECT_EQ(log, "symbolic-ref --quiet --short HEAD\n"
                 "add -- docs/usage.json docs/heatmap.svg docs/machines/laptop.json docs/index.html\ndiff --cached --quiet\n"
                 "commit -m Update token usage for 2025-03-10\npush --porcelain --end-of-options origin main\n");
  // The local branch main was pushed; the commit made on feature was not.
  EXPECT_EQ(originLog(m_project), "Initial commit");
}

TEST_F(Sync, DetachedHeadFailsAfterWritingTheArtifacts) {
  git(m_project.work, {"checkout", "-q", "--detach"});
  EXPECT_EQ(sync(options()), "generated: project/docs/usage.json\ngenerated: project/docs/heatmap.svg\ngenerated: project/docs/machines/laptop.json\n"
            "generated: project/docs/index.html\n"
                             "error: could not determine current git branch");
  EXPECT_TRUE(std::filesystem::exists(m_project.work + "/docs/heatmap.svg"));
  EXPECT_EQ(git(m_project.work, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(Sync, NestedAndHyphenatedOutputDirectories) {
  EXPECT_TRUE(sync(options("site/data")).ends_with("synced site/data to origin/main\n"));
  EXPECT_EQ(originFiles(m_project), "README.md\nsite/data/heatmap.svg\nsite/data/index.html\nsite/data/machines/laptop.json\nsite/data/usage.json");
  // A directory that looks like an option is still a path to git.
  EXPECT_TRUE(sync(options("--all")).ends_with("synced --all to origin/main\n"));
  EXPECT_THAT(originFiles(m_project), HasSubstr("--all/usage.json"));
}

TEST_F(Sync, ProfileGetsTheHeatmapAndAMarker) {
  auto o = options();
  o.ProfileRepoDir = m_profile.work;
  EXPECT_EQ(sync(o), "generated: project/docs/usage.json\ngenerated: project/docs/heatmap.svg\ngenerated: project/docs/machines/laptop.json\n"
            "generated: project/docs/index.html\n"
                     "synced docs to origin/main\nsynced heatmap.svg to origin/main\n");
  EXPECT_EQ(originLog(m_profile), "Update profile heatmap for 2025-03-10\nInitial commit");
  EXPECT_EQ(git(m_profile.origin, {"show", "main:README.md"}), "# Hello\n\n<!-- tallyglow-sync: 2025-03-10T09:30:00+08:00 -->");
  EXPECT_EQ(git(m_profile.origin, {"show", "main:heatmap.svg"}), readText(m_project.work + "/docs/heatmap.svg"));

  // The same second again: the project has nothing new, nor the profile.
  EXPECT_TRUE(sync(o).ends_with("no export changes to sync\nno profile heatmap changes to sync\n"));
  // A day later, same picture: the README's time marker alone makes no commit.
  o.Generate.Now.seconds += 86400;
  o.Generate.Days = 8;  // the window still holds the only day with usage
  sync(o);
  auto again = o;
  again.Generate.Now.seconds += 60;
  EXPECT_TRUE(sync(again).ends_with("no export changes to sync\nno profile heatmap changes to sync\n"));
}

TEST_F(Sync, NeverWritesThroughALinkOrOutsideTheClone) {
  // A clone may come from anyone: links inside it must not send the files elsewhere.
  const std::string outside = m_home / "outside";
  std::filesystem::create_directories(outside);
  writeText(outside + "/victim.txt", "precious");
  struct Case {
    const char* name;
    std::function<void(publish::SyncOptions&)> prepare;
    std::string message;
  } cases[] = {
      {"output folder is a link",
       [&](publish::SyncOptions&) { std::filesystem::create_directory_symlink(outside, m_project.work + "/docs"); },
       "refuse to write \"project/docs/usage.json\": \"project/docs\" is a symbolic link"},
      {"output folder outside the clone",
       [&](publish::SyncOptions& o) { o.Generate.OutputDir = outside; },
       "refuse to write \"outside/usage.json\": it is outside \"project\""},
      {"profile asset is a link",
       [&](publish::SyncOptions& o) {
         o.ProfileRepoDir = m_profile.work;
         std::filesystem::create_symlink(outside + "/victim.txt", m_profile.work + "/heatmap.svg");
       },
       "refuse to write \"profile/heatmap.svg\": \"profile/heatmap.svg\" is a symbolic link"},
      {"profile README is a link",
       [&](publish::SyncOptions& o) {
         o.ProfileRepoDir = m_profile.work;
         std::filesystem::remove(m_profile.work + "/README.md");
         std::filesystem::create_symlink(outside + "/victim.txt", m_profile.work + "/README.md");
       },
       "refuse to write \"profile/README.md\": \"profile/README.md\" is a symbolic link"},
      {"profile asset outside the clone",
       [&](publish::SyncOptions& o) {
         o.ProfileRepoDir = m_profile.work;
         o.ProfileAsset = "../outside/victim.txt";
       },
       "refuse to write \"outside/victim.txt\": it is outside \"profile\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const GitClone* clone : {&m_project, &m_profile}) {
      std::filesystem::remove_all(clone->work);
      std::filesystem::remove_all(clone->origin);
    }
    m_project = makeClone(m_home.home(), "project", "# Project\n");
    m_profile = makeClone(m_home.home(), "profile", "# Hello");
    auto o = options();
    c.prepare(o);
    const std::string text = sync(o);
    EXPECT_TRUE(text.ends_with("error: " + c.message)) << text;
    EXPECT_EQ(readText(outside + "/victim.txt"), "precious");
    EXPECT_FALSE(std::filesystem::exists(outside + "/usage.json"));
  }
}

TEST_F(Sync, WhatAnotherMachinePushedCannotLeadAWriteOrAReadAstray) {
  // After a first sync, another machine's commit replaces a published file
  // or folder by a link, or brings a machine file that reads without end.
  const std::string outside = m_home / "outside";
  std::filesystem::create_directories(outside);
  writeText(outside + "/victim.txt", "precious");
  writeText(outside + "/other.json", "{}");
  struct Case {
    const char* name;
    std::function<void(const std::string& attacker)> push;
    std::string message;
  } cases[] = {
      {"usage.json becomes a link",
       [&](const std::string& a) {
         std::filesystem::remove(a + "/docs/usage.json");
         std::filesystem::create_symlink(outside + "/victim.txt", a + "/docs/usage.json");
       },
       "write usage json: refuse to write \"docs/usage.json\": \"project/docs/usage.json\" is a symbolic link"},
      {"machines becomes a link",
       [&](const std::string& a) {
         std::filesystem::remove_all(a + "/docs/machines");
         std::filesystem::create_directory_symlink(outside, a + "/docs/machines");
       },
       "read machine files: refuse to read \"docs/machines\": \"project/docs/machines\" is a symbolic link"},
      {"a machine file links to /dev/zero",
       [&](const std::string& a) { std::filesystem::create_symlink("/dev/zero", a + "/docs/machines/zero.json"); },
       "read machine file \"project/docs/machines/zero.json\": refuse to read \"docs/machines/zero.json\": "
       "\"project/docs/machines/zero.json\" is a symbolic link"},
      {"a machine file names a day twice",
       [&](const std::string& a) {
         writeText(a + "/docs/machines/twice.json",
                   R"({"generated_at":"x","timezone":"UTC","days":2,"rows":[)"
                   R"({"day":"2025-03-09","total_tokens":5,"providers":{"codex":5}},)"
                   R"({"day":"2025-03-09","total_tokens":5,"providers":{"codex":5}}]})");
       },
       "read machine file \"project/docs/machines/twice.json\": the day 2025-03-09 appears more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_project.work);
    std::filesystem::remove_all(m_project.origin);
    std::filesystem::remove_all(m_home / "attacker");
    m_project = makeClone(m_home.home(), "project", "# Project\n");
    ASSERT_TRUE(sync(options()).ends_with("synced docs to origin/main\n"));
    const std::string attacker = m_home / "attacker";
    git(m_home.home(), {"clone", "-q", m_project.origin, attacker});
    git(attacker, {"-c", "user.name=A", "-c", "user.email=a@example.invalid", "commit", "-q", "--allow-empty", "-m", "x"});
    c.push(attacker);
    git(attacker, {"add", "-A"});
    git(attacker, {"-c", "user.name=A", "-c", "user.email=a@example.invalid", "commit", "-q", "-m", "hostile"});
    git(attacker, {"push", "-q", "origin", "main"});
    // The next run has new figures to publish.
    addNewFigures();
    git(m_project.work, {"branch", "-q", "--set-upstream-to=origin/main"});
    const std::string text = sync(options());
    EXPECT_TRUE(text.ends_with("error: " + c.message)) << text;
    EXPECT_EQ(readText(outside + "/victim.txt"), "precious");
    EXPECT_EQ(readText(outside + "/other.json"), "{}");
    EXPECT_EQ(git(m_project.origin, {"log", "-1", "--format=%s", "main"}), "hostile");
    ASSERT_TRUE(store::Store::open(m_home / "t.db")->forget("claude", "2025-03-10").has_value());
  }
}

TEST_F(Sync, AMachineFileThatIsAFifoIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(m_project.work + "/docs/machines");
  ASSERT_EQ(::mkfifo((m_project.work + "/docs/machines/pipe.json").c_str(), 0644), 0);
  const std::string text = sync(options());
  EXPECT_TRUE(text.ends_with("error: read machine file \"project/docs/machines/pipe.json\": refuse to read "
                             "\"docs/machines/pipe.json\": \"project/docs/machines/pipe.json\" is not a regular file "
                             "or folder"))
      << text;
}

// A git on PATH that, before each of the first `races` pushes, has another
// machine push a commit first, and that speaks German unless told the C
// locale (this machine has no German locale to give the real one).
void raceAndTranslate(TempHome& home, const std::string& origin, int races) {
  const std::string other = home / "other";
  git(home.home(), {"clone", "-q", origin, other});
  const std::string bin = home / "bin";
  writeText(bin + "/git", fmt::format(R"sh(#!/bin/bash
if [ "$1" = push ] && [ "$(cat {0}/count 2>/dev/null || echo 0)" -lt {1} ]; then
  echo $(( $(cat {0}/count 2>/dev/null || echo 0) + 1 )) > {0}/count
  (cd {0} && /usr/bin/git pull -q --rebase && echo x >> other.txt && /usr/bin/git add other.txt &&
   /usr/bin/git -c user.name=o -c user.email=o@x commit -qm other && /usr/bin/git push -q) > /dev/null 2>&1
fi
if [ "${{LC_ALL:-$LANG}}" = C ]; then exec /usr/bin/git "$@"; fi
/usr/bin/git "$@" > >(sed 's/\[rejected\]/[abgelehnt]/; s/fetch first/zuerst holen/') \
  2> >(sed 's/\[rejected\]/[abgelehnt]/; s/fetch first/zuerst holen/; s/non-fast-forward/kein Vorspulen/' >&2)
status=$?
wait
exit $status
)sh", other, races));
  ::chmod((bin + "/git").c_str(), 0755);
  home.env().set("PATH", bin + ":" + std::string(std::getenv("PATH")));
  home.env().set("LANG", "de_DE.UTF-8");
  home.env().set("LC_ALL", std::nullopt);
}

TEST_F(Sync, APushRefusedUnderATranslatedGitIsBroughtInAndRetried) {
  ASSERT_TRUE(sync(options()).ends_with("synced docs to origin/main\n"));
  raceAndTranslate(m_home, m_project.origin, 2);
  addNewFigures();
  const std::string text = sync(options());
  EXPECT_TRUE(text.ends_with("synced docs to origin/main\n")) << text;
  EXPECT_EQ(git(m_project.origin, {"log", "--format=%s", "-4", "main"}),
            "Update token usage for 2025-03-10\nother\nother\nUpdate token usage for 2025-03-10");
}

TEST_F(Sync, ARemoteThatRefusesEveryPushEndsAfterTheSetAttempts) {
  ASSERT_TRUE(sync(options()).ends_with("synced docs to origin/main\n"));
  raceAndTranslate(m_home, m_project.origin, 100);
  addNewFigures();
  const std::string text = sync(options());
  EXPECT_TRUE(text.ends_with("error: push to origin/main was refused 5 times because other machines kept pushing; "
                             "run again later"))
      << text;
  EXPECT_EQ(readText(m_home / "other/count"), "5\n");
}

TEST_F(Sync, AConflictInAFileTallyglowDoesNotWriteLeavesTheCloneAsItWas) {
  ASSERT_TRUE(sync(options()).ends_with("synced docs to origin/main\n"));
  // Another machine changes the README, and so does this one, unpushed.
  const std::string other = m_home / "other";
  git(m_home.home(), {"clone", "-q", m_project.origin, other});
  writeText(other + "/README.md", "# Theirs\n");
  git(other, {"-c", "user.name=o", "-c", "user.email=o@x", "commit", "-qam", "theirs"});
  git(other, {"push", "-q", "origin", "main"});
  writeText(m_project.work + "/README.md", "# Mine\n");
  git(m_project.work, {"commit", "-qam", "mine"});
  const std::string head = git(m_project.work, {"rev-parse", "HEAD"});
  const std::string text = sync(options());
  EXPECT_TRUE(text.ends_with("error: bring in upstream changes: conflict in README.md, which tallyglow does not "
                             "write; resolve it in project and run again (the rebase was undone)"))
      << text;
  EXPECT_EQ(git(m_project.work, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git(m_project.work, {"status", "--porcelain", "--untracked-files=no"}), "");
  EXPECT_EQ(readText(m_project.work + "/README.md"), "# Mine\n");
  EXPECT_FALSE(std::filesystem::exists(m_project.work + "/.git/rebase-merge"));
}

TEST_F(Sync, ProfileAssetIntoAMissingDirectoryFailsAfterTheProjectPush) {
  auto o = options();
  o.ProfileRepoDir = m_profile.work;
  o.ProfileAsset = "images/heatmap.svg";
  EXPECT_TRUE(sync(o).ends_with("synced docs to origin/main\nerror: write profile heatmap: open profile/images/heatmap.svg: "
                                "no such file or directory"));
  EXPECT_EQ(originLog(m_project), "Update token usage for 2025-03-10\nInitial commit");
  EXPECT_EQ(originLog(m_profile), "Initial commit");
}

TEST(SyncMarker, PlacedOrRefreshed) {
  const std::string marker = "<!-- tallyglow-sync: T -->";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", "\n\n" + marker + "\n"},
      {"no final line feed", "# Hi", "# Hi\n\n" + marker + "\n"},
      {"final line feed", "# Hi\n", "# Hi\n\n" + marker + "\n"},
      {"marker in the middle", "a\n<!-- tallyglow-sync: old -->tail\nb", "a\n" + marker + "tail\nb"},
      {"first marker only", "<!-- tallyglow-sync: 1 --> <!-- tallyglow-sync: 2 -->",
       marker + " <!-- tallyglow-sync: 2 -->"},
      {"no closing", "x <!-- tallyglow-sync: never closed", "x <!-- tallyglow-sync: never closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publish::withSyncMarker(c.before, marker), c.after);
  }
}

TEST(SyncProfile, MissingReadmeIsAnError) {
  TempDir dir;
  auto touched = publish::touchProfileReadme(dir.path(), base::Instant{});
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().message(),
            "read profile README: open " + (dir / "README.md") + ": no such file or directory");
}

}  // namespace
