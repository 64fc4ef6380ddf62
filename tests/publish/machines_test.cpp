// Several machines publishing into one repository, with real git and the
// real binary: each writes its own file, usage.json is the sum.
#include "tallyglow/export/machines.h"

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tallyglow/store/store.h"
#include "tests/publish/git_fixture.h"
#include "tests/store/store_test_support.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MachineNames, FromTheHostNameAndChecked) {
  struct Case {
    const char* host;
    const char* name;
  } cases[] = {
      {"Work-Laptop.local", "work-laptop"}, {"box", "box"}, {"Ünïcode Host", "--n--code-host"},
      {"a_b.example.com", "a_b"},           {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(exporter::machineNameFromHost(c.host), c.name);
  }
  for (const char* good : {"laptop", "box-1", "a.b_c", "0"}) EXPECT_TRUE(exporter::checkMachineName(good)) << good;
  for (const char* bad : {"", ".hidden", "-x", "UPPER", "a/b", "..", "sp ace", "x\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(exporter::checkMachineName(bad));
  }
  EXPECT_EQ(exporter::checkMachineName("a/b").error().message(),
            "invalid machine name \"a/b\": use 1 to 64 of a-z 0-9 . _ -, not starting with . or -");
}

class Machines : public ::testing::Test {
 protected:
  void SetUp() override {
    m_origin = makeClone(m_home.home(), "shared", "# Usage\n");
    for (const char* name : {"laptop", "desktop"}) {
      const std::string clone = m_home / (std::string(name) + "-clone");
      git(m_home.home(), {"clone", "-q", m_origin.origin, clone});
      git(clone, {"config", "user.name", name});
      git(clone, {"config", "user.email", std::string(name) + "@example.invalid"});
    }
    today = base::dayKey(base::localDate(base::now().seconds));
    addUsage("laptop", "e1", 1000);
    addUsage("desktop", "e2", 234);
  }

  void addUsage(const std::string& machine, const std::string& id, int64_t total) {
    auto store = store::Store::open(m_home / (machine + ".db"));
    ASSERT_TRUE(store);
    ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/" + id, 1, base::Instant{},
                                         {makeEvent(id, "claude", "/" + id, today, total)}));
  }

  base::ProcessResult sync(const std::string& machine) {
    return runTallyglow({"sync", "github", "--days", "3", "--machine", machine, "--db", m_home / (machine + ".db")},
                        m_home / (machine + "-clone"));
  }

  std::string remoteFile(const std::string& path) { return git(m_origin.origin, {"show", "main:" + path}); }
  std::string remoteLog() { return git(m_origin.origin, {"log", "--format=%an %s", "main"}); }

  TempHome m_home;
  GitClone m_origin;
  std::string today;
};

TEST_F(Machines, SyncingInTurnGivesTheSum) {
  auto laptop = sync("laptop");
  ASSERT_EQ(laptop.exitCode, 0) << laptop.err;
  auto desktop = sync("desktop");
  ASSERT_EQ(desktop.exitCode, 0) << desktop.err;
  EXPECT_THAT(remoteFile("docs/usage.json"), HasSubstr("\"total_tokens\": 1234,\n      \"providers\": {\n        \"claude\": 1234\n"));
  EXPECT_THAT(remoteFile("docs/machines/laptop.json"), HasSubstr("\"claude\": 1000\n"));
  EXPECT_THAT(remoteFile("docs/machines/desktop.json"), HasSubstr("\"claude\": 234\n"));
  EXPECT_THAT(remoteFile("docs/heatmap.svg"), HasSubstr(today + ": 1234 tokens"));

  // The laptop syncs again with nothing new: it brings the desktop's commit in, and commits nothing.
  auto again = sync("laptop");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("no export changes to sync\n"));
  EXPECT_THAT(readText(m_home / "laptop-clone/docs/usage.json"), HasSubstr("\"claude\": 1234\n"));
  EXPECT_EQ(remoteLog(), "desktop Update token usage for " + today + "\nlaptop Update token usage for " + today +
                             "\nTest User Initial commit");

  // Every machine's figures side by side; the plain report stays this machine's.
  auto all = runTallyglow({"report", "daily", "--all-machines", "--days", "2"}, m_home / "laptop-clone");
  EXPECT_EQ(all.out, "DAY          MACHINE PROVIDER        TOTAL\n" + today + "   desktop CLAUDE            234\n" + today +
                         "   laptop  CLAUDE           1000\n");
  auto json = runTallyglow({"report", "daily", "--all-machines", "--json", "--repo-dir", m_home / "laptop-clone"});
  EXPECT_THAT(json.out, HasSubstr("\"day\": \"" + today + "\",\n      \"machine\": \"desktop\",\n      \"provider\": \"claude\",\n"
                                  "      \"total_tokens\": 234\n"));
}

TEST_F(Machines, SyncingAtTheSameMomentBothSucceed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    addUsage("laptop", "l" + std::to_string(round), 10);
    addUsage("desktop", "d" + std::to_string(round), 1);
    base::ProcessResult results[2];
    std::thread laptop([&] { results[0] = sync("laptop"); });
    std::thread desktop([&] { results[1] = sync("desktop"); });
    laptop.join();
    desktop.join();
    EXPECT_EQ(results[0].exitCode, 0) << results[0].err;
    EXPECT_EQ(results[1].exitCode, 0) << results[1].err;
    const int64_t laptopTotal = 1000 + 10 * (round + 1), desktopTotal = 234 + round + 1;
    EXPECT_THAT(remoteFile("docs/machines/laptop.json"), HasSubstr("\"claude\": " + std::to_string(laptopTotal) + "\n"));
    EXPECT_THAT(remoteFile("docs/machines/desktop.json"), HasSubstr("\"claude\": " + std::to_string(desktopTotal) + "\n"));
    EXPECT_THAT(remoteFile("docs/usage.json"), HasSubstr("\"claude\": " + std::to_string(laptopTotal + desktopTotal) + "\n"));
  }
  // Nothing was forced and nothing lost: each machine's commits of every
  // round are in the remote's history, and no clone holds a commit the
  // remote lacks.
  const std::string log = remoteLog();
  for (const std::string machine : {"laptop", "desktop"}) {
    size_t commits = 0;
    for (size_t at = 0; (at = log.find(machine + " Update", at)) != std::string::npos; ++at) ++commits;
    EXPECT_GE(commits, 3u) << log;
    const std::string clone = m_home / (machine + "-clone");
    git(clone, {"fetch", "-q"});
    EXPECT_EQ(git(clone, {"rev-list", "--count", "origin/main..HEAD"}), "0");
  }
}

TEST_F(Machines, OneMachineAloneWritesTodaysUsageJson) {
  ASSERT_EQ(sync("laptop").exitCode, 0);
  const auto rows = [](std::string text) { return text.substr(text.find("\"rows\"")); };
  EXPECT_EQ(rows(remoteFile("docs/usage.json")), rows(remoteFile("docs/machines/laptop.json")));
  // Only the machine file names the store that wrote it.
  EXPECT_THAT(remoteFile("docs/machines/laptop.json"), HasSubstr("\n  \"store_id\": \""));
  EXPECT_THAT(remoteFile("docs/usage.json"), Not(HasSubstr("store_id")));
}

TEST_F(Machines, OneStoreKeepsOneNameUnlessToldToMove) {
  const std::string clone = m_home / "laptop-clone";
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"sync", "github", "--days", "3", "--db", m_home / "laptop.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runTallyglow(args, clone);
  };
  const auto files = [&] { return git(m_origin.origin, {"ls-tree", "--name-only", "main", "docs/machines/"}); };
  ASSERT_EQ(run({"--machine", "work"}).exitCode, 0);
  // Later runs without --machine (the tray app's sync, the schedule) keep the name.
  addUsage("laptop", "e3", 5);
  auto plain = run({});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(files(), "docs/machines/work.json");
  // Another name for the same store would count it twice: refused.
  auto other = run({"--machine", "home"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_THAT(other.err, HasSubstr("this store publishes as \"work\"; publishing it as \"home\" too would count its "
                                   "usage twice. Run once with --machine home --rename-machine"));
  EXPECT_EQ(files(), "docs/machines/work.json");
  // Moved on request: the old file goes in the same commit, the sum stays.
  auto moved = run({"--machine", "home", "--rename-machine"});
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(files(), "docs/machines/home.json");
  EXPECT_THAT(remoteFile("docs/usage.json"), HasSubstr("\"claude\": 1005\n"));
  ASSERT_EQ(run({}).exitCode, 0);
  EXPECT_EQ(files(), "docs/machines/home.json");
}

TEST_F(Machines, TwoMachinesOfOneNameAreToldApart) {
  ASSERT_EQ(sync("laptop").exitCode, 0);
  const std::string before = remoteFile("docs/machines/laptop.json");
  // The desktop's store also calls itself "laptop" (two hosts named alike).
  auto twin = runTallyglow({"sync", "github", "--days", "3", "--machine", "laptop", "--db", m_home / "desktop.db"},
                           m_home / "desktop-clone");
  EXPECT_EQ(twin.exitCode, 1);
  EXPECT_THAT(twin.err, HasSubstr("\"docs/machines/laptop.json\" holds another store's figures: two machines are "
                                  "both called \"laptop\". Give this one a name of its own with --machine NAME"));
  EXPECT_EQ(remoteFile("docs/machines/laptop.json"), before);
  EXPECT_EQ(runTallyglow({"sync", "github", "--days", "3", "--machine", "desktop", "--db", m_home / "desktop.db"},
                         m_home / "desktop-clone")
                .exitCode,
            0);
  EXPECT_THAT(remoteFile("docs/usage.json"), HasSubstr("\"claude\": 1234\n"));
}

TEST_F(Machines, ACorruptMachineFileIsNamedAndLeftAlone) {
  const std::string broken = m_home / "laptop-clone/docs/machines/desktop.json";
  writeText(broken, "{\"generated_at\": ");
  auto run = sync("laptop");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "error: read machine file \"docs/machines/desktop.json\": not valid JSON\n");
  EXPECT_EQ(readText(broken), "{\"generated_at\": ");
  EXPECT_FALSE(std::filesystem::exists(m_home / "laptop-clone/docs/usage.json"));
}

TEST_F(Machines, NamesFromMachineFilesReachTheTerminalEscaped) {
  writeText(m_home / "laptop-clone/docs/machines/evil.json",
            R"({"generated_at":"x","timezone":"UTC","days":1,"rows":[)"
            R"({"day":"2099-01-01","total_tokens":5,"providers":{"\u001b]0;owned\u0007codex":5}}]})");
  auto all = runTallyglow({"report", "daily", "--all-machines", "--days", "100000"}, m_home / "laptop-clone");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out.find('\x1b'), std::string::npos) << all.out;
  EXPECT_THAT(all.out, HasSubstr(R"("\X1B]0;OWNED\ACODEX")"));  // the table shows providers in capitals
}

}  // namespace
