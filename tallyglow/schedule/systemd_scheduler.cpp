#include "tallyglow/schedule/systemd_scheduler.h"

#include <charconv>
#include <cstdio>

#include "base/files.h"
#include "base/process.h"
#include "base/quote.h"
#include "tallyglow/schedule/scheduler.h"

namespace schedule {
namespace {

// "@1765843500" (and a line end) as seconds; anything else is no time.
std::optional<int64_t> unixTimestamp(std::string_view text) {
  text = base::trimSpace(text);
  if (text.size() < 2 || text.front() != '@') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}


const std::string kServiceName = std::string(kLaunchLabel) + ".service";
const std::string kTimerName = std::string(kLaunchLabel) + ".timer";

base::Status mustSucceed(const char* context, const base::Result<base::ProcessResult>& run) {
  if (!run) return base::wrapFail(context, run.error());
  if (run->exitCode != 0) {
    const std::string output = run->out + run->err;  // outlives the trimmed view of it
    const std::string_view said = base::trimSpace(output);
    return base::failf("{}: exit status {}{}{}", context, run->exitCode, said.empty() ? "" : "\n", said);
  }
  return {};
}

// A path as a whole unit-file value: specifiers escaped; line breaks and other
// control characters cannot be written there at all.
base::Result<std::string> unitPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return base::failf("path {} cannot be written into a systemd unit", base::quote(path));
    }
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

class SystemdScheduler final : public Scheduler {
 public:
  SystemdScheduler(const std::string& home, base::ProcessRunner run) : m_run(std::move(run)) {
    std::string config = base::trimmedEnv("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = base::joinPath({home, ".config"});
    m_unitDir = base::joinPath({config, "systemd", "user"});
    m_service = base::joinPath({m_unitDir, kServiceName});
    m_timer = base::joinPath({m_unitDir, kTimerName});
  }

  std::string fileLabel() const override { return "unit"; }

  base::Result<std::string> install(const ScheduleTrigger& trigger, const std::vector<std::string>& programArgs,
                                    const std::string& workingDir) override {
    if (auto made = base::makeDirs(m_unitDir, 0755); !made) {
      return base::wrapFail("create systemd user directory", made.error());
    }
    auto logDir = scheduleLogDir();
    if (!logDir) return base::fail(logDir.error());
    if (auto made = base::makeDirs(*logDir, 0755); !made) return base::wrapFail("create log directory", made.error());
    auto service = buildSystemdService(programArgs, workingDir, *logDir);
    if (!service) return base::fail(service.error());
    if (auto written = base::writeFile(m_service, *service, 0644); !written) {
      return base::wrapFail("write systemd service", written.error());
    }
    if (auto written = base::writeFile(m_timer, buildSystemdTimer(trigger), 0644); !written) {
      return base::wrapFail("write systemd timer", written.error());
    }
    if (auto reloaded = mustSucceed("reload systemd user units", systemctl({"daemon-reload"})); !reloaded) {
      return base::fail(reloaded.error());
    }
    // Like unload and load: a changed time or interval takes effect at once.
    (void)systemctl({"stop", kTimerName});
    if (auto enabled = mustSucceed("enable systemd timer", systemctl({"enable", "--now", kTimerName})); !enabled) {
      return base::fail(enabled.error());
    }
    return m_timer;
  }

  base::Result<std::optional<ScheduleStatus>> status() override {
    auto found = base::pathExists(m_timer);
    if (!found) return base::fail(found.error());
    if (!*found) return std::nullopt;
    auto active = systemctl({"is-active", kTimerName});
    ScheduleStatus status{m_timer, active && active->exitCode == 0, active ? active->out + active->err : ""};
    if (status.loaded) {
      // "@1765843500": the timer's next elapse, as systemd computed it.
      auto next = systemctl({"show", kTimerName, "--property=NextElapseUSecRealtime", "--value", "--timestamp=unix"});
      if (next && next->exitCode == 0) status.nextRun = unixTimestamp(next->out);
    }
    return status;
  }

  // Removes whichever of the two units is there, so a half-removed schedule
  // is cleaned up too.
  base::Result<std::optional<std::string>> remove() override {
    auto timer = base::pathExists(m_timer);
    if (!timer) return base::fail(timer.error());
    auto service = base::pathExists(m_service);
    if (!service) return base::fail(service.error());
    if (!*timer && !*service) return std::nullopt;
    if (*timer) (void)systemctl({"disable", "--now", kTimerName});
    for (const std::string& path : {m_timer, m_service}) {
      if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        return base::wrapFail("remove systemd unit", base::Error::fromErrno(errno, "remove", path));
      }
    }
    (void)systemctl({"daemon-reload"});
    return *timer ? m_timer : m_service;
  }

 private:
  base::Result<base::ProcessResult> systemctl(const std::vector<std::string>& args) const {
    std::vector<std::string> full = {"--user"};
    full.insert(full.end(), args.begin(), args.end());
    return m_run(base::ProcessRequest{"systemctl", full, "", std::nullopt, ""});
  }

  base::ProcessRunner m_run;
  std::string m_unitDir;
  std::string m_service;
  std::string m_timer;
};

}  // namespace

std::string systemdQuote(std::string_view word, ExecWord kind) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += kind == ExecWord::argument ? "$$" : "$"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

base::Result<std::string> buildSystemdService(const std::vector<std::string>& programArgs,
                                              const std::string& workingDir, const std::string& logDir) {
  auto directory = unitPath(workingDir);
  auto out = unitPath(base::joinPath({logDir, stdoutLogName()}));
  auto err = unitPath(base::joinPath({logDir, stderrLogName()}));
  for (const auto* checked : {&directory, &out, &err}) {
    if (!*checked) return base::fail(checked->error());
  }
  std::string exec;
  // systemd refuses a program path holding quotes or backslashes; env runs it
  // from an argument instead, where any text is allowed.
  if (!programArgs.empty() && programArgs[0].find_first_of("\"'\\") != std::string::npos) {
    exec = systemdQuote("/usr/bin/env", ExecWord::program);
  }
  for (const std::string& arg : programArgs) {
    exec += exec.empty() ? systemdQuote(arg, ExecWord::program) : " " + systemdQuote(arg, ExecWord::argument);
  }
  return "[Unit]\n"
         "Description=Tallyglow daily sync\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "WorkingDirectory=" + *directory + "\n"
         "ExecStart=" + exec + "\n"
         "StandardOutput=append:" + *out + "\n"
         "StandardError=append:" + *err + "\n";
}

std::string buildSystemdTimer(const ScheduleTrigger& trigger) {
  std::string timer =
      "[Unit]\n"
      "Description=Tallyglow daily sync timer\n"
      "\n"
      "[Timer]\n";
  if (trigger.Interval > 0) {
    timer += fmt::format("OnActiveSec={0}s\nOnUnitActiveSec={0}s\nAccuracySec=1s\n", trigger.Interval);
  } else {
    timer += fmt::format("OnCalendar=*-*-* {:02}:{:02}:00\nPersistent=true\n", trigger.Hour, trigger.Minute);
  }
  timer += "Unit=" + kServiceName + "\n\n[Install]\nWantedBy=timers.target\n";
  return timer;
}

std::unique_ptr<Scheduler> makeSystemdScheduler(std::string home, base::ProcessRunner run) {
  return std::make_unique<SystemdScheduler>(home, std::move(run));
}

}  // namespace schedule
