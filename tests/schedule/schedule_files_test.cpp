#include <gtest/gtest.h>

#include <ctime>

#include "base/time.h"
#include "tallyglow/schedule/launchd_scheduler.h"
#include "tallyglow/schedule/schedule_options.h"
#include "tests/support/test_env.h"
#include "tallyglow/schedule/systemd_scheduler.h"

namespace {

using namespace schedule;

TEST(ScheduleTime, AcceptsHoursAndMinutesAndNamesTheFault) {
  struct Case {
    const char* value;
    std::string result;
  } cases[] = {
      {"00:05", "0:5"},
      {"7:5", "7:5"},
      {"+7:05", "7:5"},
      {"23:59", "23:59"},
      {"24:00", "invalid --time \"24:00\": hour must be 00-23"},
      {"-1:00", "invalid --time \"-1:00\": hour must be 00-23"},
      {"ab:00", "invalid --time \"ab:00\": hour must be 00-23"},
      {":30", "invalid --time \":30\": hour must be 00-23"},
      {"12:60", "invalid --time \"12:60\": minute must be 00-59"},
      {"12: 5", "invalid --time \"12: 5\": minute must be 00-59"},
      {"1230", "invalid --time \"1230\": expected HH:MM"},
      {"12:30:00", "invalid --time \"12:30:00\": expected HH:MM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = parseScheduleTime(c.value);
    EXPECT_EQ(parsed ? fmt::format("{}:{}", parsed->Hour, parsed->Minute) : parsed.error().message(), c.result);
  }
}

TEST(ScheduleTime, TheNextDailyRunIsTheNextLocalTimeThatShowsIt) {
  testing_support::ScopedEnv env;
  struct Case {
    const char* zone;
    const char* now;
    int hour, minute;
    const char* next;
  } cases[] = {
      {"UTC", "2026-12-16T10:00:00Z", 0, 5, "2026-12-17T00:05:00Z"},
      {"UTC", "2026-12-16T00:04:59Z", 0, 5, "2026-12-16T00:05:00Z"},
      {"UTC", "2026-12-16T00:05:00Z", 0, 5, "2026-12-17T00:05:00Z"},  // the moment itself is past
      {"UTC", "2026-12-31T23:30:00Z", 0, 5, "2027-01-01T00:05:00Z"},
      // Clocks go forward at 02:00 on 2026-03-29 in Berlin: 02:30 does not exist that day.
      {"Europe/Berlin", "2026-03-28T23:00:00Z", 2, 30, "2026-03-29T01:30:00Z"},
      {"Europe/Berlin", "2026-10-24T12:00:00Z", 12, 0, "2026-10-25T11:00:00Z"},  // 25 hours later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.now);
    env.set("TZ", c.zone);
    tzset();
    const int64_t now = base::parseRFC3339(c.now)->seconds;
    EXPECT_EQ(base::formatUTC(base::Instant{nextDailyRun(c.hour, c.minute, now), 0, 0}), c.next);
  }
  env.set("TZ", std::nullopt);
  tzset();
}

TEST(ProgramArgs, ProfileOptionsOnlyWithAProfileRepository) {
  ScheduleInstallOptions o;
  o.BinaryPath = "/bin/tallyglow";
  o.RepoDir = "/r";
  o.DBPath = "t.db";
  o.ProfileBranch = "pb";  // alone: not forwarded
  o.Time = "01:00";
  o.Interval = 60;
  const std::vector<std::string> base = {"/bin/tallyglow", "run",      "daily",  "--repo-dir", "/r",
                                         "--db",           "t.db",     "--days", "365",        "--output-dir",
                                         "docs",           "--remote", "origin", "--provider", "all"};
  EXPECT_EQ(launchAgentProgramArgs(o), base);

  o.Branch = "main";
  o.ProfileRepoDir = "/p";
  auto expected = base;
  expected.insert(expected.end(), {"--branch", "main", "--profile-repo-dir", "/p", "--profile-remote", "origin",
                                   "--profile-asset", "heatmap.svg", "--profile-branch", "pb"});
  EXPECT_EQ(launchAgentProgramArgs(o), expected);
}

TEST(LaunchAgentPlist, ExactTextForAnInterval) {
  EXPECT_EQ(buildLaunchAgentPlist({0, 0, 3600}, {"/bin/t g", "<a&b>"}, "/r'\"", "/h/.tallyglow/logs"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.tallyglow.daily-sync</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/bin/t g</string>\n"
            "    <string>&lt;a&amp;b&gt;</string>\n"
            "  </array>\n"
            "  <key>WorkingDirectory</key>\n"
            "  <string>/r&#39;&#34;</string>\n"
            "  <key>StartInterval</key>\n"
            "  <integer>3600</integer>\n"
            "  <key>StandardOutPath</key>\n"
            "  <string>/h/.tallyglow/logs/scheduler.out.log</string>\n"
            "  <key>StandardErrorPath</key>\n"
            "  <string>/h/.tallyglow/logs/scheduler.err.log</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(SystemdUnits, QuotingAndTimers) {
  EXPECT_EQ(systemdQuote("a b\"c\\d%e$f&g", ExecWord::argument), "\"a b\\\"c\\\\d%%e$$f&g\"");
  EXPECT_EQ(systemdQuote("/opt/$x/t", ExecWord::program), "\"/opt/$x/t\"");
  EXPECT_EQ(systemdQuote("a\nb\x01", ExecWord::argument), "\"a\\nb\\x01\"");
  EXPECT_EQ(buildSystemdTimer({7, 5, 0}),
            "[Unit]\nDescription=Tallyglow daily sync timer\n\n[Timer]\nOnCalendar=*-*-* 07:05:00\nPersistent=true\n"
            "Unit=com.tallyglow.daily-sync.service\n\n[Install]\nWantedBy=timers.target\n");
  EXPECT_EQ(buildSystemdTimer({7, 5, 90}),
            "[Unit]\nDescription=Tallyglow daily sync timer\n\n[Timer]\nOnActiveSec=90s\nOnUnitActiveSec=90s\n"
            "AccuracySec=1s\nUnit=com.tallyglow.daily-sync.service\n\n[Install]\nWantedBy=timers.target\n");
  auto service = buildSystemdService({"/o'k/t", "x"}, "/r", "/logs");
  ASSERT_TRUE(service);
  EXPECT_NE(service->find("ExecStart=\"/usr/bin/env\" \"/o'k/t\" \"x\"\n"), std::string::npos);
  auto refused = buildSystemdService({"/t"}, "/r\nx", "/logs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "path \"/r\\nx\" cannot be written into a systemd unit");
}

}  // namespace
