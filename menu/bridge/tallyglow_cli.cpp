#include "bridge/tallyglow_cli.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "bridge/background_read.h"
#include "tallyglow/publish/defaults.h"

namespace menu {
namespace {

constexpr const char* kDefaultCLIPath = "/usr/local/bin/tallyglow";

CliFailure runnerError(TallyglowCLIError error) { return CliFailure{std::move(error), {}}; }

CliCallback<QString> discardingOutput(CliCallback<void> done) {
  return [done = std::move(done)](CliResult<QString> result) {
    if (!result) return done(std::unexpected(result.error()));
    done({});
  };
}

}  // namespace

QString TallyglowCLIError::errorDescription() const {
  switch (m_kind) {
    case Kind::missingCLI: return QString::fromUtf8("找不到 tallyglow CLI：") + m_payload;
    case Kind::commandFailed: return m_payload;
    case Kind::invalidResponse: return QString::fromUtf8("无法解析 tallyglow 的输出结果");
  }
  return {};
}

TallyglowCLI TallyglowCLI::fromPlatform(const Platform& platform) {
  TallyglowCLI cli;
  cli.fileSystem = platform.fileSystem;
  cli.launchChild = platform.launchChild;
  const AppInfo& info = *platform.appInfo;
  if (auto resources = info.resourcesDir()) {
    const QString candidate = QDir(*resources).filePath("tallyglow");
    if (platform.fileSystem->isExecutableFile(candidate)) cli.cliPath = candidate;
  }
  if (cli.cliPath.isEmpty()) cli.cliPath = info.infoValue("TallyglowCLIPath").value_or(kDefaultCLIPath);
  cli.repoDir = info.infoValue("TallyglowRepoDir").value_or(platform.fileSystem->currentDirectory());
  cli.profileRepoDir = info.infoValue("TallyglowProfileRepoDir");
  cli.profileURLString = info.infoValue("TallyglowProfileURL");
  cli.projectURLString = info.infoValue("TallyglowProjectURL");
  return cli;
}

void TallyglowCLI::run(const QStringList& args, CliCallback<QString> done, int limitMs) const {
  if (!fileSystem->isExecutableFile(cliPath)) {
    // Still asynchronous, like every other outcome.
    QTimer::singleShot(0, [done = std::move(done), path = cliPath] {
      done(std::unexpected(runnerError(TallyglowCLIError::missingCLI(path))));
    });
    return;
  }
  // Commands run in the repository folder. Every command that uses it is
  // told it by option, so a folder that is gone (a typo in the settings)
  // must not keep collect and the reports from running: they run in the
  // home folder then.
  const QString workingDir = QFileInfo(repoDir).isDir() ? repoDir : QDir::homePath();
  const int limit = limitMs > 0 ? limitMs : commandLimitMs;
  launchChild(cliPath, args, workingDir, limit,
              [done = std::move(done), program = cliPath, workingDir, args, limit](ChildOutcome outcome) {
    if (outcome.cancelled) {
      return done(std::unexpected(
          CliFailure{std::nullopt, QString::fromUtf8("tallyglow %1 已取消").arg(args.join(' '))}));
    }
    if (outcome.timedOut) {
      return done(std::unexpected(CliFailure{
          std::nullopt, QString::fromUtf8("tallyglow %1 运行超过 %2 秒，已停止").arg(args.join(' ')).arg(limit / 1000.0)}));
    }
    if (outcome.launchError) {
      return done(std::unexpected(CliFailure{
          std::nullopt, QString::fromUtf8("无法启动 %1（工作目录 %2）：%3").arg(program, workingDir, *outcome.launchError)}));
    }
    const QString out = QString::fromUtf8(outcome.out);
    if (outcome.exitCode == 0) return done(out);
    const QString err = QString::fromUtf8(outcome.err);
    const QString message = (err.isEmpty() ? out : err).trimmed();
    done(std::unexpected(runnerError(TallyglowCLIError::commandFailed(message))));
  });
}

void TallyglowCLI::collect(CliCallback<void> done) const { run({"collect"}, discardingOutput(std::move(done))); }

void TallyglowCLI::todayReport(CliCallback<QList<TodayReportRow>> done, bool withCost) const {
  QStringList args = {"report", "today", "--json"};
  if (withCost) args << "--cost";
  run(args, [done = std::move(done)](CliResult<QString> result) {
    if (!result) return done(std::unexpected(result.error()));
    auto decoded = decodeTodayReport(result->toUtf8());
    if (!decoded) return done(std::unexpected(runnerError(TallyglowCLIError::invalidResponse())));
    done(decoded->rows);
  });
}

QString TallyglowCLI::usageReportPath() const { return QDir(QDir(repoDir).filePath(publish::kOutputDir)).filePath(publish::kUsageFile); }

void TallyglowCLI::usageReport(CliCallback<UsageReport> done) const {
  const QString path = usageReportPath();
  // Decoded on the reading thread: a large file holds up nothing.
  const auto decode = [](const QByteArray& bytes) -> std::expected<Decoded, QString> {
    auto decoded = decodeUsageReport(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    return Decoded{std::make_shared<UsageReport>(std::move(*decoded))};
  };
  readDecodedInBackground(path, fileReadLimitMs, usageFileMaxBytes, decode, [done = std::move(done)](DecodedRead read) {
    if (!read) return done(std::unexpected(CliFailure{std::nullopt, read.error().description, read.error().missing}));
    done(std::move(*std::static_pointer_cast<UsageReport>(read->value)));
  });
}

QStringList TallyglowCLI::runDailyArguments() const {
  QStringList args = {"run", "daily", "--repo-dir", repoDir};
  if (profileRepoDir) args << "--profile-repo-dir" << *profileRepoDir;
  return args;
}

QStringList TallyglowCLI::installScheduleArguments(int64_t interval) const {
  QStringList args = {"schedule", "install", "--repo-dir", repoDir, "--binary", cliPath, "--interval",
                      QString::number(interval)};
  if (profileRepoDir) args << "--profile-repo-dir" << *profileRepoDir;
  return args;
}

void TallyglowCLI::runDaily(CliCallback<void> done) const {
  run(runDailyArguments(), discardingOutput(std::move(done)), runDailyLimitMs);
}

void TallyglowCLI::installSchedule(int64_t interval, CliCallback<void> done) const {
  run(installScheduleArguments(interval), discardingOutput(std::move(done)));
}

void TallyglowCLI::removeSchedule(CliCallback<void> done) const {
  run({"schedule", "remove"}, discardingOutput(std::move(done)));
}

void TallyglowCLI::scheduleState(CliCallback<ScheduleState> done) const {
  // The document, not the prose: a line the scheduler's tool echoed cannot fake it.
  run({"schedule", "status", "--json"}, [done = std::move(done)](CliResult<QString> result) {
    if (!result) return done(std::unexpected(result.error()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result->toUtf8(), &error);
    const QJsonValue loaded = document.object().value("loaded");
    if (error.error != QJsonParseError::NoError || !loaded.isBool()) {
      return done(std::unexpected(runnerError(TallyglowCLIError::invalidResponse())));
    }
    ScheduleState state{loaded.toBool(), std::nullopt};
    const QDateTime next = QDateTime::fromString(document.object().value("next_run").toString(), Qt::ISODate);
    if (next.isValid()) state.nextRun = static_cast<double>(next.toSecsSinceEpoch());
    done(state);
  });
}

}  // namespace menu
