// schedule install|status|remove through the real binary, with fake
// launchctl and systemctl scripts on PATH that record their arguments.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tallyglow/schedule/schedule_options.h"
#include "tests/support/test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using namespace testing_support;

class Schedule : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string bin = m_home / "fakebin";
    for (const char* tool : {"launchctl", "systemctl"}) {
      writeText(bin + "/" + tool,
                "#!/bin/sh\n"
                "echo \"$(basename \"$0\") $*\" >> \"$FAKE_LOG\"\n"
                "case \"$*\" in list*) echo '{ \"PID\" = 42; };';; *is-active*) echo active;; "
                "*NextElapseUSecRealtime*) echo @1765843500;; esac\n"
                "exit \"${FAKE_STATUS:-0}\"\n");
      ::chmod((bin + "/" + tool).c_str(), 0755);
    }
    m_home.env().set("PATH", bin + ":" + std::string(std::getenv("PATH")));
    m_home.env().set("FAKE_LOG", m_home / "calls.log");
    m_home.env().set("TALLYGLOW_SCHEDULER", GetParam());
    m_home.env().set("XDG_CONFIG_HOME", m_home / "config");
    std::filesystem::create_directories(m_home / "repo");
  }

  bool launchd() const { return GetParam() == "launchd"; }
  std::string file() const {
    return launchd() ? m_home / "Library/LaunchAgents/com.tallyglow.daily-sync.plist"
                     : m_home / "config/systemd/user/com.tallyglow.daily-sync.timer";
  }
  std::string job() const {
    return readText(launchd() ? file() : m_home / "config/systemd/user/com.tallyglow.daily-sync.service") +
           readText(launchd() ? "" : file());
  }
  std::string calls() {
    std::string log = readText(m_home / "calls.log");
    std::filesystem::remove(m_home / "calls.log");
    for (size_t at; (at = log.find(file())) != std::string::npos;) log.replace(at, file().size(), "FILE");
    return log;
  }
  base::ProcessResult run(const std::vector<std::string>& args) { return runTallyglow(args, m_home / "repo"); }

  TempHome m_home;
};

TEST_P(Schedule, InstallsADailyJobAndReloadsIt) {
  auto installed = run({"schedule", "install"});
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.out, "installed daily schedule: " + file() + " at 00:05\nlaunch label: com.tallyglow.daily-sync\n");
  EXPECT_EQ(calls(), launchd() ? "launchctl unload FILE\nlaunchctl load FILE\n"
                               : "systemctl --user daemon-reload\nsystemctl --user stop com.tallyglow.daily-sync.timer\n"
                                 "systemctl --user enable --now com.tallyglow.daily-sync.timer\n");
  const std::string text = job();
  if (launchd()) {
    EXPECT_THAT(text, HasSubstr("    <key>Hour</key>\n    <integer>0</integer>\n    <key>Minute</key>\n    <integer>5</integer>\n"));
    EXPECT_THAT(text, HasSubstr("    <string>" + std::string(TALLYGLOW_BINARY) + "</string>\n    <string>run</string>\n"));
  } else {
    EXPECT_THAT(text, HasSubstr("OnCalendar=*-*-* 00:05:00\nPersistent=true\n"));
    EXPECT_THAT(text, HasSubstr("ExecStart=\"" + std::string(TALLYGLOW_BINARY) + "\" \"run\" \"daily\""));
  }
  EXPECT_TRUE(std::filesystem::is_directory(m_home / ".tallyglow/logs"));

  EXPECT_THAT(run({"schedule", "install", "--time", "7:5"}).out, ::testing::HasSubstr(" at 07:05\n"));
}

TEST_P(Schedule, BadOptionsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--time", "24:00"}, "error: invalid --time \"24:00\": hour must be 00-23\n"},
      {{"--time", "12:60"}, "error: invalid --time \"12:60\": minute must be 00-59\n"},
      {{"--time", "1230"}, "error: invalid --time \"1230\": expected HH:MM\n"},
      {{"--time", "12:30:00"}, "error: invalid --time \"12:30:00\": expected HH:MM\n"},
      {{"--interval", "-1"}, "error: --interval must be non-negative\n"},
      {{"--days", "0"}, "error: --days must be positive\n"},
      {{"--provider", "all,codex"}, "error: unsupported provider \"all,codex\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"schedule", "install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(calls(), "");
}

TEST_P(Schedule, IntervalOverridesTime) {
  auto installed = run({"schedule", "install", "--interval", "3600", "--time", "bogus"});
  EXPECT_EQ(installed.out, "installed sync schedule: " + file() + " every 3600 seconds\nlaunch label: com.tallyglow.daily-sync\n");
  const std::string text = job();
  if (launchd()) {
    EXPECT_THAT(text, HasSubstr("  <key>StartInterval</key>\n  <integer>3600</integer>\n"));
    EXPECT_THAT(text, Not(HasSubstr("StartCalendarInterval")));
  } else {
    EXPECT_THAT(text, HasSubstr("OnUnitActiveSec=3600s\n"));
    EXPECT_THAT(text, Not(HasSubstr("OnCalendar")));
  }
}

TEST_P(Schedule, PathsMadeAbsoluteButDatabaseKept) {
  std::filesystem::create_directories(m_home / "repo/sub dir");
  run({"schedule", "install", "--repo-dir", "sub dir", "--binary", "bin/tg", "--db", "rel.db", "--profile-repo-dir",
       "../prof", "--profile-branch", "pb"});
  const std::string text = job();
  const std::string repo = m_home / "repo/sub dir";
  for (const std::string& expected : {repo, m_home / "repo/bin/tg", std::string("rel.db"), m_home / "prof",
                                      std::string("pb"), std::string("--profile-asset")}) {
    SCOPED_TRACE(expected);
    EXPECT_THAT(text, HasSubstr(expected));
  }
  EXPECT_THAT(text, HasSubstr(launchd() ? "<key>WorkingDirectory</key>\n  <string>" + repo + "</string>"
                                : "WorkingDirectory=" + repo + "\n"));

  run({"schedule", "install", "--profile-branch", "pb"});
  EXPECT_THAT(job(), Not(HasSubstr("profile")));
}

TEST_P(Schedule, ThemeAndMachineAreForwardedOnlyWhenGiven) {
  run({"schedule", "install"});
  EXPECT_THAT(job(), ::testing::Not(::testing::HasSubstr("--theme")));
  EXPECT_THAT(job(), ::testing::Not(::testing::HasSubstr("--machine")));
  run({"schedule", "install", "--theme", "auto", "--machine", "work-box"});
  EXPECT_THAT(job(), ::testing::HasSubstr(launchd() ? "<string>--theme</string>\n    <string>auto</string>\n"
                                                              "    <string>--machine</string>\n    <string>work-box</string>"
                                                            : "\"--theme\" \"auto\" \"--machine\" \"work-box\""));
  EXPECT_EQ(run({"schedule", "install", "--machine", "Bad Name"}).err,
            "error: invalid machine name \"Bad Name\": use 1 to 64 of a-z 0-9 . _ -, not starting with . or -\n");
  EXPECT_EQ(run({"schedule", "install", "--theme", "pink"}).err, "error: unsupported theme \"pink\": use light, dark or auto\n");
}

TEST_P(Schedule, StatusAndRemove) {
  EXPECT_EQ(run({"schedule", "status"}).out, "schedule not installed\n");
  EXPECT_EQ(run({"schedule", "status", "--json"}).out, "{\n  \"installed\": false,\n  \"loaded\": false\n}\n");
  EXPECT_EQ(run({"schedule", "remove"}).out, "schedule not installed\n");
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(run({"schedule", "status", "extra"}).err, "error: schedule status does not accept arguments\n");
  EXPECT_EQ(run({"schedule", "remove", "extra"}).err, "error: schedule remove does not accept arguments\n");

  run({"schedule", "install"});
  calls();
  const std::string label = launchd() ? "plist" : "unit";
  const std::string said = launchd() ? "{ \"PID\" = 42; };\n" : "active\n";
  auto loaded = run({"schedule", "status"});
  EXPECT_EQ(loaded.out, label + ": " + file() + "\nloaded: true\n" + said);
  EXPECT_EQ(calls(), launchd() ? "launchctl list com.tallyglow.daily-sync\n"
                               : "systemctl --user is-active com.tallyglow.daily-sync.timer\n"
                                 "systemctl --user show com.tallyglow.daily-sync.timer "
                                 "--property=NextElapseUSecRealtime --value --timestamp=unix\n");
  // The next run: systemd's own figure; for launchd, the next 00:05 (the default time).
  const int64_t before = base::now().seconds;
  const std::string json = run({"schedule", "status", "--json"}).out;
  const int64_t after = base::now().seconds;
  std::set<std::string> nexts;
  for (int64_t at : {before, after}) {
    nexts.insert(base::localRFC3339(launchd() ? schedule::nextDailyRun(0, 5, at) : 1765843500));
  }
  bool named = false;
  for (const std::string& next : nexts) {
    named = named || json == "{\n  \"installed\": true,\n  \"loaded\": true,\n  \"path\": \"" + file() +
                                 "\",\n  \"next_run\": \"" + next + "\"\n}\n";
  }
  EXPECT_TRUE(named) << json;
  calls();
  m_home.env().set("FAKE_STATUS", "3");
  auto unloaded = run({"schedule", "status"});
  EXPECT_EQ(unloaded.exitCode, 0);
  EXPECT_EQ(unloaded.out, label + ": " + file() + "\nloaded: false\n" + said);
  EXPECT_EQ(run({"schedule", "status", "--json"}).out,
            "{\n  \"installed\": true,\n  \"loaded\": false,\n  \"path\": \"" + file() + "\"\n}\n");

  // A failing unload does not stop the removal.
  auto removed = run({"schedule", "remove"});
  EXPECT_EQ(removed.out, "removed daily schedule: " + file() + "\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(run({"schedule", "status"}).out, "schedule not installed\n");
}

TEST_P(Schedule, AFailedLoadKeepsTheFile) {
  m_home.env().set("FAKE_STATUS", "1");
  auto installed = run({"schedule", "install"});
  EXPECT_EQ(installed.exitCode, 1);
  EXPECT_EQ(installed.err, launchd() ? "error: load launch agent: exit status 1\n"
                                     : "error: reload systemd user units: exit status 1\n");
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_P(Schedule, RemoveCleansUpAHalfRemovedSchedule) {
  if (launchd()) GTEST_SKIP() << "a launch agent is one file";
  const std::string service = m_home / "config/systemd/user/com.tallyglow.daily-sync.service";
  run({"schedule", "install"});
  std::filesystem::remove(file());
  auto removed = run({"schedule", "remove"});
  EXPECT_EQ(removed.out, "removed daily schedule: " + service + "\n");
  EXPECT_FALSE(std::filesystem::exists(service));
  EXPECT_EQ(run({"schedule", "remove"}).out, "schedule not installed\n");
}

TEST_P(Schedule, HostilePathsAreWrittenSafely) {
  const std::string repo = m_home / "repo/a b\"c%d&e$f";
  std::filesystem::create_directories(repo);
  // The binary itself lives under such a path, so the unit checker proves it round-trips.
  const std::string binary = repo + "/tallyglow";
  std::filesystem::copy_file(TALLYGLOW_BINARY, binary);
  ASSERT_EQ(run({"schedule", "install", "--repo-dir", repo, "--binary", binary}).exitCode, 0);
  if (launchd()) {
    EXPECT_THAT(job(), HasSubstr("<string>" + m_home.home() + "/repo/a b&#34;c%d&amp;e$f</string>"));
    base::ProcessRequest lint{"xmllint", {"--noout", file()}, "", std::nullopt, ""};
    auto linted = base::runProcess(lint);
    ASSERT_TRUE(linted);
    EXPECT_EQ(linted->exitCode, 0) << linted->err;
    return;
  }
  EXPECT_THAT(job(), HasSubstr("\"--repo-dir\" \"" + m_home.home() + "/repo/a b\\\"c%%d&e$$f\""));
  base::ProcessRequest verify{"systemd-analyze",
                           {"verify", m_home / "config/systemd/user/com.tallyglow.daily-sync.service", file()},
                           "", std::nullopt, ""};
  auto verified = base::runProcess(verify);
  if (!verified) GTEST_SKIP() << "systemd-analyze is not installed";
  EXPECT_EQ(verified->exitCode, 0) << verified->out << verified->err;
}

INSTANTIATE_TEST_SUITE_P(Backends, Schedule, ::testing::Values("launchd", "systemd"));

TEST(ScheduleBackend, UnknownSchedulerIsRefused) {
  TempHome home;
  home.env().set("TALLYGLOW_SCHEDULER", "cron");
  auto result = runTallyglow({"schedule", "status"});
  EXPECT_EQ(result.err, "error: unsupported scheduler \"cron\" in TALLYGLOW_SCHEDULER: use launchd or systemd\n");
}

}  // namespace
