#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <map>

#include "platform/platform.h"

namespace menu {
namespace {

// How long a group asked to end may take before it is killed.
constexpr int kGraceMs = 2000;

// Ends the child's process group: asked first, killed after the grace time.
void endGroup(QProcess* process) {
  const qint64 pid = process->processId();
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(-pid), SIGTERM);
  QTimer::singleShot(kGraceMs, process, [pid] { ::kill(static_cast<pid_t>(-pid), SIGKILL); });
}

// How each running child is cancelled, by its process.
std::map<QProcess*, std::function<void()>>& cancellers() {
  static std::map<QProcess*, std::function<void()>> running;
  return running;
}

}  // namespace

void cancelChildProcesses() {
  // A copy: a child may end, and leave the map, while the others are asked.
  const auto running = cancellers();
  for (const auto& [process, cancel] : running) cancel();
}

void launchChildProcess(const QString& program, const QStringList& args, const QString& workingDir, int timeLimitMs,
                        std::function<void(ChildOutcome)> done) {
  // QProcess drains both pipes from the event loop while the child runs, so a
  // child that writes a lot never stalls, and the UI thread never blocks.
  // Owned by the application until it ends (then deleted with it, after
  // quitting has ended its group), else by its own finish.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(program);
  process->setArguments(args);
  process->setWorkingDirectory(workingDir);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  // A group of its own, so that git and whatever else it starts end with it.
  process->setChildProcessModifier([] { ::setpgid(0, 0); });
  auto finish = std::make_shared<std::function<void(ChildOutcome)>>(std::move(done));
  auto timedOut = std::make_shared<bool>(false);
  auto cancelled = std::make_shared<bool>(false);
  cancellers()[process] = [process, cancelled] {
    *cancelled = true;
    endGroup(process);
  };
  QObject::connect(process, &QObject::destroyed, [process] { cancellers().erase(process); });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || !*finish) return;
    cancellers().erase(process);
    ChildOutcome outcome;
    outcome.launchError = process->errorString();
    auto callback = std::exchange(*finish, nullptr);
    process->deleteLater();
    callback(std::move(outcome));
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, finish, timedOut, cancelled](int exitCode, QProcess::ExitStatus status) {
                     if (!*finish) return;
                     cancellers().erase(process);
                     ChildOutcome outcome;
                     outcome.exitCode = status == QProcess::NormalExit ? exitCode : 128 + 9;
                     outcome.out = process->readAllStandardOutput();
                     outcome.err = process->readAllStandardError();
                     outcome.timedOut = *timedOut;
                     outcome.cancelled = *cancelled;
                     auto callback = std::exchange(*finish, nullptr);
                     process->deleteLater();
                     callback(std::move(outcome));
                   });
  if (timeLimitMs > 0) {
    QTimer::singleShot(timeLimitMs, process, [process, timedOut] {
      *timedOut = true;
      endGroup(process);
    });
  }
  // Quitting ends every child still running, whatever it was doing.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, process, [process] {
      const qint64 pid = process->processId();
      if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
    });
  }
  process->start();
}

}  // namespace menu
