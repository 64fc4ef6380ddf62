#include "tallyglow/schedule/launchd_scheduler.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/time.h"
#include "tallyglow/schedule/scheduler.h"

namespace schedule {
namespace {

// The integer after <key>name</key> in the agent's calendar interval.
std::optional<int> plistInteger(std::string_view text, std::string_view name) {
  const std::string key = fmt::format("<key>{}</key>", name);
  size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at = text.find("<integer>", at + key.size());
  if (at == std::string_view::npos) return std::nullopt;
  at += 9;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc() || text.substr(static_cast<size_t>(end - text.data())).rfind("</integer>", 0) != 0) {
    return std::nullopt;
  }
  return value;
}

// The hour and minute of a daily agent; nullopt for one that runs by interval.
std::optional<std::pair<int, int>> dailyTime(std::string_view plist) {
  if (plist.find("<key>StartCalendarInterval</key>") == std::string_view::npos) return std::nullopt;
  const auto hour = plistInteger(plist, "Hour");
  const auto minute = plistInteger(plist, "Minute");
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return std::pair{*hour, *minute};
}

std::string plistText(std::string_view text) { return base::escapeXML(text, base::XmlQuotes::numeric); }

class LaunchdScheduler final : public Scheduler {
 public:
  LaunchdScheduler(const std::string& home, base::ProcessRunner run)
      : m_run(std::move(run)),
        m_plist(base::joinPath({home, "Library", "LaunchAgents", std::string(kLaunchLabel) + ".plist"})) {}

  std::string fileLabel() const override { return "plist"; }

  base::Result<std::string> install(const ScheduleTrigger& trigger, const std::vector<std::string>& programArgs,
                                    const std::string& workingDir) override {
    if (auto made = base::makeDirs(base::dirName(m_plist), 0755); !made) {
      return base::wrapFail("create launch agents directory", made.error());
    }
    auto logDir = scheduleLogDir();
    if (!logDir) return base::fail(logDir.error());
    if (auto made = base::makeDirs(*logDir, 0755); !made) return base::wrapFail("create log directory", made.error());
    const std::string plist = buildLaunchAgentPlist(trigger, programArgs, workingDir, *logDir);
    if (auto written = base::writeFile(m_plist, plist, 0644); !written) {
      return base::wrapFail("write launch agent plist", written.error());
    }
    (void)launchctl({"unload", m_plist});
    auto loaded = launchctl({"load", m_plist});
    if (!loaded) return base::wrapFail("load launch agent", loaded.error());
    if (loaded->exitCode != 0) return base::failf("load launch agent: exit status {}", loaded->exitCode);
    return m_plist;
  }

  base::Result<std::optional<ScheduleStatus>> status() override {
    auto found = base::pathExists(m_plist);
    if (!found) return base::fail(found.error());
    if (!*found) return std::nullopt;
    auto listed = launchctl({"list", kLaunchLabel});
    ScheduleStatus status{m_plist, listed && listed->exitCode == 0, listed ? listed->out + listed->err : ""};
    // launchctl does not say when a job runs next; a daily time does.
    if (auto text = base::readFile(m_plist); status.loaded && text) {
      if (auto time = dailyTime(*text)) status.nextRun = nextDailyRun(time->first, time->second, base::now().seconds);
    }
    return status;
  }

  base::Result<std::optional<std::string>> remove() override {
    auto found = base::pathExists(m_plist);
    if (!found) return base::fail(found.error());
    if (!*found) return std::nullopt;
    (void)launchctl({"unload", m_plist});
    if (std::remove(m_plist.c_str()) != 0) {
      return base::wrapFail("remove launch agent plist", base::Error::fromErrno(errno, "remove", m_plist));
    }
    return m_plist;
  }

 private:
  base::Result<base::ProcessResult> launchctl(const std::vector<std::string>& args) const {
    return m_run(base::ProcessRequest{"launchctl", args, "", std::nullopt, ""});
  }

  base::ProcessRunner m_run;
  std::string m_plist;
};

}  // namespace

std::string buildLaunchAgentPlist(const ScheduleTrigger& trigger, const std::vector<std::string>& programArgs,
                                  const std::string& workingDir, const std::string& logDir) {
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n";
  plist += "  <string>" + plistText(kLaunchLabel) + "</string>\n";
  plist += "  <key>ProgramArguments</key>\n  <array>\n";
  for (const std::string& arg : programArgs) plist += "    <string>" + plistText(arg) + "</string>\n";
  plist += "  </array>\n";
  plist += "  <key>WorkingDirectory</key>\n  <string>" + plistText(workingDir) + "</string>\n";
  if (trigger.Interval > 0) {
    plist += fmt::format("  <key>StartInterval</key>\n  <integer>{}</integer>\n", trigger.Interval);
  } else {
    plist += fmt::format(
        "  <key>StartCalendarInterval</key>\n  <dict>\n    <key>Hour</key>\n    <integer>{}</integer>\n"
        "    <key>Minute</key>\n    <integer>{}</integer>\n  </dict>\n",
        trigger.Hour, trigger.Minute);
  }
  plist += "  <key>StandardOutPath</key>\n  <string>" + plistText(base::joinPath({logDir, stdoutLogName()})) +
           "</string>\n";
  plist += "  <key>StandardErrorPath</key>\n  <string>" + plistText(base::joinPath({logDir, stderrLogName()})) +
           "</string>\n";
  plist += "</dict>\n</plist>\n";
  return plist;
}

std::unique_ptr<Scheduler> makeLaunchdScheduler(std::string home, base::ProcessRunner run) {
  return std::make_unique<LaunchdScheduler>(home, std::move(run));
}

}  // namespace schedule
