#include "tallyglow/schedule/schedule_options.h"

#include <charconv>
#include <ctime>

#include "base/files.h"
#include "base/quote.h"

namespace schedule {
namespace {

// An optional sign and decimal digits that fit in 64 bits.
std::optional<int64_t> atoi(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

base::Result<ScheduleTrigger> parseScheduleTime(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || value.find(':', colon + 1) != std::string_view::npos) {
    return base::failf("invalid --time {}: expected HH:MM", base::quote(value));
  }
  const auto hour = atoi(value.substr(0, colon));
  if (!hour || *hour < 0 || *hour > 23) return base::failf("invalid --time {}: hour must be 00-23", base::quote(value));
  const auto minute = atoi(value.substr(colon + 1));
  if (!minute || *minute < 0 || *minute > 59) {
    return base::failf("invalid --time {}: minute must be 00-59", base::quote(value));
  }
  return ScheduleTrigger{static_cast<int>(*hour), static_cast<int>(*minute), 0};
}

std::vector<std::string> launchAgentProgramArgs(const ScheduleInstallOptions& o) {
  std::vector<std::string> args = {o.BinaryPath,  "run",    "daily",    "--repo-dir",          o.RepoDir,
                                   "--db",        o.DBPath, "--days",   std::to_string(o.Days), "--output-dir",
                                   o.OutputDir,   "--remote", o.Remote, "--provider",          o.Provider};
  if (!o.Branch.empty()) args.insert(args.end(), {"--branch", o.Branch});
  if (o.Theme != "light") args.insert(args.end(), {"--theme", o.Theme});
  if (!o.Machine.empty()) args.insert(args.end(), {"--machine", o.Machine});
  if (!o.ProfileRepoDir.empty()) {
    args.insert(args.end(), {"--profile-repo-dir", o.ProfileRepoDir, "--profile-remote", o.ProfileRemote,
                             "--profile-asset", o.ProfileAsset});
    if (!o.ProfileBranch.empty()) args.insert(args.end(), {"--profile-branch", o.ProfileBranch});
  }
  return args;
}

base::Result<std::string> scheduleLogDir() {
  auto home = base::homeDir();
  if (!home) return base::wrapFail("resolve home dir", home.error());
  return base::joinPath({*home, ".tallyglow", "logs"});
}

std::string stdoutLogName() { return "scheduler.out.log"; }
std::string stderrLogName() { return "scheduler.err.log"; }

int64_t nextDailyRun(int hour, int minute, int64_t now) {
  const time_t start = static_cast<time_t>(now);
  std::tm local{};
  localtime_r(&start, &local);
  // Today's or tomorrow's; a time that a clock change skips comes later.
  for (int days = 0; days <= 2; ++days) {
    std::tm candidate = local;
    candidate.tm_mday += days;
    candidate.tm_hour = hour;
    candidate.tm_min = minute;
    candidate.tm_sec = 0;
    candidate.tm_isdst = -1;
    const time_t at = std::mktime(&candidate);
    if (at > start) return static_cast<int64_t>(at);
  }
  return now + 86400;
}

}  // namespace schedule
