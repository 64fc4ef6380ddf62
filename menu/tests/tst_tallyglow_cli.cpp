#include <sys/stat.h>

#include <QtTest>

#include "bridge/tallyglow_cli.h"
#include "platform/linux/linux_platform.h"
#include "test_support.h"

using namespace menu;
using namespace menu::testing;

namespace {

// A tallyglow stand-in: records its arguments and working directory, then
// plays the output and exit status the test chose (or hangs, with a child
// of its own, when told to).
const char* const kFakeTallyglow =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_DIR/args\"\n"
    "pwd > \"$FAKE_DIR/pwd\"\n"
    "printf '%s' \"$FAKE_OUT\"\n"
    "printf '%s' \"$FAKE_ERR\" >&2\n"
    "if [ -n \"$FAKE_HANG\" ]; then sleep 60 & echo $! > \"$FAKE_DIR/grandchild\"; sleep 60; fi\n"
    "if [ -n \"$FAKE_BIG\" ]; then head -c \"$FAKE_BIG\" /dev/zero | tr '\\0' x; head -c \"$FAKE_BIG\" /dev/zero | tr '\\0' y >&2; fi\n"
    "exit \"${FAKE_STATUS:-0}\"\n";

}  // namespace

class TestTallyglowCLI : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;
  linux_platform::LocalFileSystem m_fileSystem;
  FakeAppInfo m_info;
  Platform m_platform;

  QString path(const QString& name) const { return m_dir.filePath(name); }

  TallyglowCLI makeCLI() { return TallyglowCLI::fromPlatform(m_platform); }

  void play(const QByteArray& out, const QByteArray& err, int status) {
    qputenv("FAKE_OUT", out);
    qputenv("FAKE_ERR", err);
    qputenv("FAKE_STATUS", QByteArray::number(status));
  }

  QStringList recordedArgs() {
    QFile file(path("args"));
    file.open(QIODevice::ReadOnly);
    QStringList args = QString::fromUtf8(file.readAll()).split('\n');
    args.removeLast();
    return args;
  }

  template <typename T>
  QString describe(const std::optional<CliResult<T>>& result) {
    if (!result) return "no callback";
    if (!*result) return "error: " + result->error().description();
    return "ok";
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    writeScript(path("bin/tallyglow"), kFakeTallyglow);
    QDir().mkpath(path("repo with space"));
    qputenv("FAKE_DIR", path("").toUtf8());
    m_platform = Platform{&m_info, &m_fileSystem, nullptr, nullptr, nullptr, nullptr, launchChildProcess};
  }

  void init() {
    m_info = FakeAppInfo{};
    m_info.values.insert("TallyglowCLIPath", path("bin/tallyglow"));
    m_info.values.insert("TallyglowRepoDir", path("repo with space"));
    play("", "", 0);
    qunsetenv("FAKE_BIG");
    qunsetenv("FAKE_HANG");
  }

  void choosesTheExecutable() {
    // Nothing in the resources: the configured path.
    m_info.resources = path("resources");
    QCOMPARE(makeCLI().cliPath, path("bin/tallyglow"));
    // A copy in the resources that is not executable is ignored...
    writeFile(path("resources/tallyglow"), "#!/bin/sh\n");
    QCOMPARE(makeCLI().cliPath, path("bin/tallyglow"));
    // ...an executable one wins over the configured path.
    writeScript(path("resources/tallyglow"), "exit 0\n");
    QCOMPARE(makeCLI().cliPath, path("resources/tallyglow"));
    // Neither: the default location, untested.
    m_info = FakeAppInfo{};
    QCOMPARE(makeCLI().cliPath, QString("/usr/local/bin/tallyglow"));
    QCOMPARE(makeCLI().repoDir, QDir::currentPath());
    QVERIFY(!makeCLI().profileRepoDir);
  }

  void missingExecutableFailsEveryCommand() {
    m_info.values.insert("TallyglowCLIPath", path("nowhere/tallyglow"));
    writeFile(path("repo with space/docs/usage.json"), R"({"rows":[]})");
    const TallyglowCLI cli = makeCLI();
    const QString missing = QString::fromUtf8("error: 找不到 tallyglow CLI：") + path("nowhere/tallyglow");
    QCOMPARE(describe(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); })), missing);
    QCOMPARE(describe(awaitCallback<CliResult<QList<TodayReportRow>>>([&](auto done) { cli.todayReport(done); })),
             missing);
    QCOMPARE(describe(awaitCallback<CliResult<void>>([&](auto done) { cli.runDaily(done); })), missing);
    QCOMPARE(describe(awaitCallback<CliResult<void>>([&](auto done) { cli.installSchedule(60, done); })), missing);
    QCOMPARE(describe(awaitCallback<CliResult<void>>([&](auto done) { cli.removeSchedule(done); })), missing);
    QCOMPARE(describe(awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); })), missing);
    QCOMPARE(describe(awaitCallback<CliResult<UsageReport>>([&](auto done) { cli.usageReport(done); })),
             QString("ok"));
  }

  void passesExactArgumentsInTheRepository() {
    TallyglowCLI cli = makeCLI();
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.installSchedule(3600, done); })->has_value());
    QCOMPARE(recordedArgs(), (QStringList{"schedule", "install", "--repo-dir", path("repo with space"), "--binary",
                                          path("bin/tallyglow"), "--interval", "3600"}));
    QFile pwd(path("pwd"));
    pwd.open(QIODevice::ReadOnly);
    QCOMPARE(QString::fromUtf8(pwd.readAll()).trimmed(), path("repo with space"));

    cli.profileRepoDir = path("it's \"profile\"");
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.installSchedule(3600, done); })->has_value());
    QCOMPARE(recordedArgs().size(), 10);
    QCOMPARE(recordedArgs().mid(8), (QStringList{"--profile-repo-dir", path("it's \"profile\"")}));
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.runDaily(done); })->has_value());
    QCOMPARE(recordedArgs(), (QStringList{"run", "daily", "--repo-dir", path("repo with space"),
                                          "--profile-repo-dir", path("it's \"profile\"")}));
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); })->has_value());
    QCOMPARE(recordedArgs(), QStringList{"collect"});
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.removeSchedule(done); })->has_value());
    QCOMPARE(recordedArgs(), (QStringList{"schedule", "remove"}));
  }

  // Whether the child the hanging fake started ends soon (gone, or a zombie
  // waiting for init: no longer running either way).
  bool grandchildEnds() {
    QFile file(path("grandchild"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString grandchild = QString::fromUtf8(file.readAll()).trimmed();
    return QTest::qWaitFor([&] {
      QFile stat("/proc/" + grandchild + "/stat");
      return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }, 5000);
  }

  void aCommandThatNeverAnswersIsStoppedWithWhatItStarted() {
    qputenv("FAKE_HANG", "1");
    TallyglowCLI cli = makeCLI();
    cli.commandLimitMs = 300;
    QElapsedTimer clock;
    clock.start();
    const QString result = describe(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); }));
    QVERIFY2(result.contains(QString::fromUtf8("tallyglow collect 运行超过 0.3 秒，已停止")), qPrintable(result));
    QVERIFY(clock.elapsed() < 10'000);
    QVERIFY(grandchildEnds());
  }

  void aCancelledCommandEndsWithWhatItStarted() {
    qputenv("FAKE_HANG", "1");
    TallyglowCLI cli = makeCLI();
    QElapsedTimer clock;
    clock.start();
    // Cancelled once it has started its own child.
    QTimer::singleShot(0, [&] {
      QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path("grandchild")); }, 5000));
      cancelChildProcesses();
    });
    const QString result = describe(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); }));
    QVERIFY2(result.endsWith(QString::fromUtf8("tallyglow collect 已取消")), qPrintable(result));
    QVERIFY(clock.elapsed() < 10'000);
    QVERIFY(grandchildEnds());
  }

  void anOversizedUsageFileIsRefusedUnread() {
    QFile big(path("repo with space/docs/usage.json"));
    QDir().mkpath(path("repo with space/docs"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(50'000'000));  // sparse: 50 MB that cost nothing to make
    big.close();
    const TallyglowCLI cli = makeCLI();
    const QString result =
        describe(awaitCallback<CliResult<UsageReport>>([&](auto done) { cli.usageReport(done); }));
    QVERIFY2(result.contains("50.0 MB, larger than the 16 MB it can be; not read"), qPrintable(result));
    QFile::remove(path("repo with space/docs/usage.json"));
  }

  void aMissingRepositoryFolderStillLetsCollectAndReportsRun() {
    m_info.values.insert("TallyglowRepoDir", path("no such repo"));
    TallyglowCLI cli = makeCLI();
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); })->has_value());
    QCOMPARE(recordedArgs(), QStringList{"collect"});
    QFile pwd(path("pwd"));
    pwd.open(QIODevice::ReadOnly);
    QCOMPARE(QString::fromUtf8(pwd.readAll()).trimmed(), QDir(QDir::homePath()).canonicalPath());
    // What cannot start says what it was started as, and where.
    writeFile(path("bin/broken"), "#!/no/such/interpreter\n");
    QFile::setPermissions(path("bin/broken"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_info.values.insert("TallyglowCLIPath", path("bin/broken"));
    const QString failed = describe(awaitCallback<CliResult<void>>([&](auto done) { makeCLI().collect(done); }));
    QVERIFY2(failed.contains(path("bin/broken")) && failed.contains(QDir::homePath()), qPrintable(failed));
  }

  void failureMessages_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stderr wins") << QByteArray(R"({"rows":[]})") << QByteArray("word\n") << 1 << "error: word";
    QTest::newRow("stdout when stderr is empty") << QByteArray("   indented line\n") << QByteArray() << 2
                                                 << "error: indented line";
    QTest::newRow("nothing printed") << QByteArray() << QByteArray() << 3 << "error: ";
    QTest::newRow("report without rows") << QByteArray(R"({"days":1})") << QByteArray() << 0
                                         << QString::fromUtf8("error: 无法解析 tallyglow 的输出结果");
    QTest::newRow("report") << QByteArray(R"({"rows":[{"day":"d","provider":"codex","total_tokens":5}]})")
                            << QByteArray("warning\n") << 0 << "ok";
  }

  void failureMessages() {
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    QFETCH(QString, expected);
    play(out, err, status);
    const TallyglowCLI cli = makeCLI();
    QCOMPARE(describe(awaitCallback<CliResult<QList<TodayReportRow>>>([&](auto done) { cli.todayReport(done); })),
             expected);
  }

  void scheduleStatus() {
    const TallyglowCLI cli = makeCLI();
    play("{\"installed\": true, \"loaded\": false, \"path\": \"/x\"}\n", "", 0);
    QCOMPARE(**awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); }), ScheduleState{});
    QCOMPARE(recordedArgs(), (QStringList{"schedule", "status", "--json"}));
    play("{\"installed\": true, \"loaded\": true, \"path\": \"/x\"}\n", "", 0);
    QCOMPARE(**awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); }),
             (ScheduleState{true, std::nullopt}));
    // With the next run the scheduler knows, in any zone's notation.
    play("{\"installed\": true, \"loaded\": true, \"path\": \"/x\", \"next_run\": \"2026-12-17T01:05:00+01:00\"}\n", "", 0);
    QCOMPARE(**awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); }),
             (ScheduleState{true, 1797465900.0}));
    // Prose that merely mentions being loaded (a tool's echo) is not the document.
    play("unit: /x\nloaded: true\n", "", 0);
    QCOMPARE(describe(awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); })),
             QString::fromUtf8("error: 无法解析 tallyglow 的输出结果"));
    play("loaded: true\n", "boom\n", 1);
    QCOMPARE(describe(awaitCallback<CliResult<ScheduleState>>([&](auto done) { cli.scheduleState(done); })),
             QString("error: boom"));
  }

  void drainsOutputLargerThanAPipe() {
    qputenv("FAKE_BIG", "1048576");
    play("", "", 4);
    const TallyglowCLI cli = makeCLI();
    const auto result = awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); });
    QVERIFY(result.has_value());
    QVERIFY(!result->has_value());
    // The whole of standard error is the message; the child never stalled on a full pipe.
    QCOMPARE(result->error().description(), QString(1048576, 'y'));
  }

  void usageReportReadsTheExport() {
    const TallyglowCLI cli = makeCLI();
    QFile::remove(path("repo with space/docs/usage.json"));
    const auto missing = awaitCallback<CliResult<UsageReport>>([&](auto done) { cli.usageReport(done); });
    QVERIFY(!missing->has_value());
    QVERIFY(!missing->error().cliError);
    QVERIFY(missing->error().description().contains("usage.json"));
    writeFile(path("repo with space/docs/usage.json"),
              R"({"rows":[{"day":"2025-03-10","total_tokens":7,"providers":{"claude":7}}]})");
    const auto read = awaitCallback<CliResult<UsageReport>>([&](auto done) { cli.usageReport(done); });
    QCOMPARE((*read)->rows.size(), 1);
    QCOMPARE((*read)->rows[0].providers.value("claude"), 7);
  }

  void aFifoInPlaceOfTheExportNeverBlocksTheEventLoop() {
    TallyglowCLI cli = makeCLI();
    cli.fileReadLimitMs = 2000;
    const QString fifo = path("repo with space/docs/usage.json");
    QFile::remove(fifo);
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
    bool ticked = false, answered = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    std::optional<CliResult<UsageReport>> result;
    cli.usageReport([&](CliResult<UsageReport> read) {
      result = std::move(read);
      answered = true;
    });
    QVERIFY(!answered);  // asynchronous, whatever the file is
    QVERIFY(QTest::qWaitFor([&] { return ticked && answered; }, 5000));
    QVERIFY(!result->has_value());
    QCOMPARE(result->error().description(), fifo + ": not a regular file");
    QFile::remove(fifo);
  }

  void realTallyglowEndToEnd() {
    // The real binary of this repository, on a temporary home with one transcript.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("TZ", "UTC");
    qunsetenv("CLAUDE_CONFIG_DIR");
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    writeFile(home.filePath(".claude/projects/p/s.jsonl"),
              QString(R"({"type":"assistant","timestamp":"%1","requestId":"r","message":{"id":"m","model":"x",)"
                      R"("usage":{"input_tokens":1200,"output_tokens":300}}})")
                  .arg(now)
                  .toUtf8() + "\n");
    m_info.values.insert("TallyglowCLIPath", TALLYGLOW_BINARY);
    m_info.values.insert("TallyglowRepoDir", home.path());
    const TallyglowCLI cli = makeCLI();
    QVERIFY(awaitCallback<CliResult<void>>([&](auto done) { cli.collect(done); })->has_value());
    const auto rows = awaitCallback<CliResult<QList<TodayReportRow>>>([&](auto done) { cli.todayReport(done); });
    QVERIFY2(rows->has_value(), qPrintable(rows->error().description()));
    QCOMPARE((*rows)->size(), 1);
    QCOMPARE((*rows)->at(0).provider, QString("claude"));
    QCOMPARE((*rows)->at(0).totalTokens, 1500);
    QCOMPARE((*rows)->at(0).day, QDate::currentDate().toString(Qt::ISODate));
  }
};

QTEST_GUILESS_MAIN(TestTallyglowCLI)
#include "tst_tallyglow_cli.moc"
