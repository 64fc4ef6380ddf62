// Both schedulers with their tool replaced in-process: what they ask the tool
// to do, and how its answers and failures come out.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallyglow/schedule/scheduler.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::TempHome;
using ::testing::HasSubstr;

// Records each request as "tool args..." and answers with the exit status
// set for the first argument that names a step ("load", "enable", ...).
struct FakeTool {
  std::vector<std::string> calls;
  std::map<std::string, int> statusFor;
  bool cannotStart = false;

  base::ProcessRunner runner() {
    return [this](const base::ProcessRequest& request) -> base::Result<base::ProcessResult> {
      std::string call = request.program;
      for (const std::string& arg : request.args) call += " " + arg;
      calls.push_back(call);
      if (cannotStart) return base::fail(base::Error("exec " + request.program + ": not found"));
      int status = 0;
      for (const std::string& arg : request.args) {
        if (auto found = statusFor.find(arg); found != statusFor.end()) status = found->second;
      }
      return base::ProcessResult{status, status == 0 ? "active\n" : "", status == 0 ? "" : "said no\n"};
    };
  }
};

struct Backend {
  const char* name;
  std::unique_ptr<schedule::Scheduler> (*make)(std::string, base::ProcessRunner);
  const char* loadStep;  // the step whose failure fails an install
  std::vector<std::string> installCalls;
  std::string installFailure;
};

const Backend kBackends[] = {
    {"launchd", schedule::makeLaunchdScheduler, "load",
     {"launchctl unload PLIST", "launchctl load PLIST"}, "load launch agent: exit status 3"},
    {"systemd", schedule::makeSystemdScheduler, "enable",
     {"systemctl --user daemon-reload", "systemctl --user stop com.tallyglow.daily-sync.timer",
      "systemctl --user enable --now com.tallyglow.daily-sync.timer"},
     "enable systemd timer: exit status 3\nsaid no"},
};

class SchedulerRunner : public ::testing::TestWithParam<Backend> {
 protected:
  SchedulerRunner() { m_home.env().set("XDG_CONFIG_HOME", m_home / "config"); }

  std::vector<std::string> callsWithoutPaths(const std::string& path) {
    std::vector<std::string> calls = m_tool.calls;
    for (std::string& call : calls) {
      if (auto at = call.find(path); at != std::string::npos) call.replace(at, path.size(), "PLIST");
    }
    m_tool.calls.clear();
    return calls;
  }

  TempHome m_home;
  FakeTool m_tool;
};

TEST_P(SchedulerRunner, InstallStatusAndRemoveAskTheToolInOrder) {
  auto scheduler = GetParam().make(m_home.home(), m_tool.runner());
  auto installed = scheduler->install(schedule::ScheduleTrigger{7, 5, 0}, {"/bin/tallyglow", "run", "daily"}, "/repo");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(callsWithoutPaths(*installed), GetParam().installCalls);

  auto status = scheduler->status();
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->loaded);
  EXPECT_EQ((*status)->path, *installed);
  m_tool.statusFor = {{"list", 1}, {"is-active", 3}};
  status = scheduler->status();
  EXPECT_FALSE((*status)->loaded);
  EXPECT_EQ((*status)->output, "said no\n");

  m_tool.calls.clear();
  auto removed = scheduler->remove();
  ASSERT_TRUE(removed && *removed);
  EXPECT_FALSE(m_tool.calls.empty());
  EXPECT_FALSE(*scheduler->status());
}

TEST_P(SchedulerRunner, AFailingOrMissingToolFailsTheInstall) {
  auto scheduler = GetParam().make(m_home.home(), m_tool.runner());
  m_tool.statusFor = {{GetParam().loadStep, 3}};
  auto refused = scheduler->install(schedule::ScheduleTrigger{0, 0, 60}, {"/bin/tallyglow"}, "/repo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), GetParam().installFailure);

  m_tool.statusFor.clear();
  m_tool.cannotStart = true;
  auto missing = scheduler->install(schedule::ScheduleTrigger{0, 0, 60}, {"/bin/tallyglow"}, "/repo");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("not found"));
  // Whether the tool runs or not, a status read never fails on it.
  auto status = scheduler->status();
  ASSERT_TRUE(status && *status);
  EXPECT_FALSE((*status)->loaded);
}

INSTANTIATE_TEST_SUITE_P(Backends, SchedulerRunner, ::testing::ValuesIn(kBackends),
                         [](const auto& backend) { return std::string(backend.param.name); });

}  // namespace
