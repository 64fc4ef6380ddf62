#include <QProcess>

#include "platform/platform.h"

namespace menu {

void launchChildProcess(const QString& program, const QStringList& args, const QString& workingDir,
                        std::function<void(ChildOutcome)> done) {
  // QProcess drains both pipes from the event loop while the child runs, so a
  // child that writes a lot never stalls, and the UI thread never blocks.
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(args);
  process->setWorkingDirectory(workingDir);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  auto finish = std::make_shared<std::function<void(ChildOutcome)>>(std::move(done));
  QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || !*finish) return;
    ChildOutcome outcome;
    outcome.launchError = process->errorString();
    auto callback = std::exchange(*finish, nullptr);
    process->deleteLater();
    callback(std::move(outcome));
  });
  QObject::connect(process, &QProcess::finished, process, [process, finish](int exitCode, QProcess::ExitStatus status) {
    if (!*finish) return;
    ChildOutcome outcome;
    outcome.exitCode = status == QProcess::NormalExit ? exitCode : 128 + 9;
    outcome.out = process->readAllStandardOutput();
    outcome.err = process->readAllStandardError();
    auto callback = std::exchange(*finish, nullptr);
    process->deleteLater();
    callback(std::move(outcome));
  });
  process->start();
}

}  // namespace menu
