#pragma once
// The menu application's only way to reach tallyglow: it finds the
// executable, runs one command per operation as a child process (never
// through a shell) and turns what it prints into a value or an error.
//
//   TallyglowCLI cli = TallyglowCLI::fromPlatform(platform);
//   cli.todayReport([](CliResult<QList<TodayReportRow>> rows) { ... });
//
// Every operation returns at once and calls back exactly once, on the UI
// thread, after its child has ended.

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

#include "bridge/cli_records.h"
#include "platform/platform.h"

namespace menu {

class TallyglowCLIError {
 public:
  enum class Kind { missingCLI, commandFailed, invalidResponse };

  static TallyglowCLIError missingCLI(QString path) { return {Kind::missingCLI, std::move(path)}; }
  static TallyglowCLIError commandFailed(QString message) { return {Kind::commandFailed, std::move(message)}; }
  static TallyglowCLIError invalidResponse() { return {Kind::invalidResponse, {}}; }

  QString errorDescription() const;

 private:
  TallyglowCLIError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
  Kind m_kind;
  QString m_payload;
};

// A failed operation: the runner's own error, or the platform's description
// (a launch failure, an unreadable or undecodable usage.json).
struct CliFailure {
  std::optional<TallyglowCLIError> cliError;
  QString platformDescription;
  bool missingFile = false;  // a file that should be there is not

  QString description() const { return cliError ? cliError->errorDescription() : platformDescription; }
};

template <typename T>
using CliResult = std::expected<T, CliFailure>;

template <typename T>
using CliCallback = std::function<void(CliResult<T>)>;

// The schedule as `schedule status --json` tells it.
struct ScheduleState {
  bool loaded = false;
  std::optional<double> nextRun;  // seconds since 1970, where the scheduler knows it

  friend bool operator==(const ScheduleState&, const ScheduleState&) = default;
};

struct TallyglowCLI {
  QString cliPath;
  QString repoDir;
  std::optional<QString> profileRepoDir;
  std::optional<QString> profileURLString;
  std::optional<QString> projectURLString;

  FileSystem* fileSystem = nullptr;
  ChildLauncher launchChild;
  // How long a read of usage.json may take before it counts as failed.
  int fileReadLimitMs = 10'000;
  // The largest usage.json read: the longest window it can hold (a century
  // of days, every assistant) is a few megabytes.
  qint64 usageFileMaxBytes = 16'000'000;
  // How long a command may run before it is stopped: run daily talks to
  // remotes and gets longer.
  int commandLimitMs = 5 * 60'000;
  int runDailyLimitMs = 30 * 60'000;

  // The resources' own "tallyglow" when executable, else TallyglowCLIPath,
  // else /usr/local/bin/tallyglow; the repository from TallyglowRepoDir or
  // the current directory.
  static TallyglowCLI fromPlatform(const Platform& platform);

  void collect(CliCallback<void> done) const;
  // withCost: each row's cost at list prices too (report today --cost).
  void todayReport(CliCallback<QList<TodayReportRow>> done, bool withCost = false) const;
  // Reads <repoDir>/docs/usage.json off the UI thread.
  void usageReport(CliCallback<UsageReport> done) const;
  QString usageReportPath() const;
  void runDaily(CliCallback<void> done) const;
  void installSchedule(int64_t interval, CliCallback<void> done) const;
  void removeSchedule(CliCallback<void> done) const;
  void scheduleState(CliCallback<ScheduleState> done) const;

  // The arguments each command-running operation passes.
  QStringList runDailyArguments() const;
  QStringList installScheduleArguments(int64_t interval) const;

  // Runs one command; the result is its standard output, untrimmed. One
  // that runs past its limit (commandLimitMs unless given) is stopped.
  void run(const QStringList& args, CliCallback<QString> done, int limitMs = 0) const;
};

}  // namespace menu
