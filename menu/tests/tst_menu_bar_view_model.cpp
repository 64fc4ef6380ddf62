#include "view_model_harness.h"

using namespace menu;
using namespace menu::testing;


// QtTest finds the tests as private slots through the meta-object, so a new test belongs in that
// section. Tests that need a model build their own Harness, which keeps answers, clock and
// settings from carrying over.
class TestMenuBarViewModel : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test, so the Berlin zone set further down does not reach the tests after it,
  // whose expected HH:mm texts and day names depend on the zone.
  void init() { useZone("UTC"); }

  void initialStateAndEmptyReport() {
    Harness h;
    QCOMPARE(h.model->primaryProvider(), QString::fromUtf8("—"));
    // Before the first refresh there are no cells at all; after it there are 98 (14 weeks of 7
    // days), even when no day has tokens.
    QVERIFY(h.model->heatmapDays().isEmpty());
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayTokens(), 0);
    QCOMPARE(h.model->primaryProvider(), QString::fromUtf8("—"));
    QCOMPARE(h.model->menuTitle(), QString::fromUtf8("热图"));
    QCOMPARE(h.model->todaySummary(), QString::fromUtf8("暂无数据"));
    QCOMPARE(h.model->weeklySummary(), QString::fromUtf8("暂无数据"));
    QCOMPARE(h.model->heatmapDays().size(), 98);
    QCOMPARE(h.model->lastUpdated(), std::optional<double>(h.clock.current));
    // The order matters: collect is started ahead of the two reads, so that they see what it has
    // just gathered.
    QCOMPARE(h.children.started, (QStringList{"collect", "report today --json", "schedule status --json"}));
  }

  void todayFiguresAndTies() {
    Harness h;
    // claude and codex tie at 500 and claude is expected to win; the sum is 500 + 500 + 100 =
    // 1100, shown as 1.1K.
    h.report({{"claude", 500}, {"codex", 500}, {"opencode", 100}});
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayTokens(), 1100);
    QCOMPARE(h.model->primaryProvider(), QString("Claude Code"));
    QCOMPARE(h.model->menuTitle(), QString::fromUtf8("热图 1.1K"));
    QCOMPARE(h.model->todaySummary(), QString("1.1K"));
  }

  // Off by default: today's report is read without costs and no line shows.
  // On, it is read with them and summed; a model without a price says so.
  void costLineFollowsTheSetting() {
    Harness h;
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayCostSummary(), std::nullopt);
    // The costs add up to 1.5 + 0.254 = 1.754, shown as $1.75, and the tokens to 5 + 5 = 10. The
    // key with --cost is a different command from the plain report, so only a model that asks for
    // costs gets this answer.
    h.children.answers.insert(
        "report today --json --cost",
        exitWith(0, R"({"rows":[{"day":"x","provider":"claude","total_tokens":5,"cost_usd":1.5},)"
                    R"({"day":"x","provider":"codex","total_tokens":5,"cost_usd":0.254}]})"));
    // Switching the setting on must itself start a new read: nothing here calls refresh, the test
    // only waits.
    h.model->setShowTodayCost(true);
    QVERIFY(h.settle());
    QVERIFY(h.children.started.contains("report today --json --cost"));
    QCOMPARE(h.model->todayCostSummary(), std::optional(QString::fromUtf8("约 $1.75（按官方价格）")));
    QCOMPARE(h.model->todayTokens(), 10);
    h.children.answers.insert("report today --json --cost",
                              exitWith(0, R"({"rows":[{"day":"x","provider":"claude","total_tokens":5,"cost_usd":null}]})"));
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayCostSummary(),
             std::optional(QString::fromUtf8("费用未知（有模型没有价格，见 tallyglow prices --check）")));
    h.model->setShowTodayCost(false);
    // Checked without settling: the line has to go at once, not when a later read ends.
    QCOMPARE(h.model->todayCostSummary(), std::nullopt);
    QCOMPARE(h.preferences.value("showTodayCost"), std::optional<QVariant>(false));
  }

  void weekAndHeatmapByCalendarDays() {
    Harness h;
    // Each row has its own power of ten or odd figure, so a wrong total tells which row slipped
    // in: 1011 too many in the week would be tomorrow's 1000 and the 10 of seven days ago.
    h.usage(QString("%1=1,%2=10,%3=100,%4=1000,not-a-day=5000,%5=7")
                .arg(h.day(-6), h.day(-7), h.day(0), h.day(1), h.day(-200)));
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->weeklyTokens(), 1 + 100);  // six days ago and today count; seven days ago and tomorrow not
    const auto& cells = h.model->heatmapDays();
    QCOMPARE(cells.size(), 98);
    QCOMPARE(cells.last(), (HeatmapDay{h.day(0), 100}));
    QCOMPARE(cells.first().date, h.day(-97));
    // The cells run from oldest to newest with today at index 97, so the day n days ago is at 97 -
    // n; here 97 - 7 = 90.
    QCOMPARE(cells[97 - 7], (HeatmapDay{h.day(-7), 10}));
    qint64 sum = 0;
    for (const HeatmapDay& cell : cells) sum += cell.tokens;
    QCOMPARE(sum, 111);  // old, unparsable and future rows fill no cell
  }

  void ninetyEightDistinctDatesAcrossDaylightSaving() {
    useZone("Europe/Berlin");
    Harness h;
    h.clock.current = 1774958400;  // 2026-03-31T12:00:00Z, two days after the spring change
    QVERIFY(h.refreshed());
    const auto& cells = h.model->heatmapDays();
    QCOMPARE(cells.first().date, QString("2025-12-24"));
    QCOMPARE(cells.last().date, QString("2026-03-31"));
    // Dates are compared by calendar day because the night of the spring change makes one local
    // day 23 hours long, where counting back in steps of 86400 seconds can repeat or skip a date.
    for (int i = 1; i < cells.size(); ++i) {
      QCOMPARE(QDate::fromString(cells[i].date, "yyyy-MM-dd"),
               QDate::fromString(cells[i - 1].date, "yyyy-MM-dd").addDays(1));
    }
  }

  void compactTexts_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    // The unit is chosen after rounding: 999949 gives 999.9K, but 999960 would round to 1000.0K
    // and so moves up to 1.0M, as 999960000 moves up to 1.0B. Counts below 1000, negative ones
    // included, stay plain digits.
    for (auto [count, text] : std::initializer_list<std::pair<qint64, const char*>>{
             {999, "999"}, {1000, "1.0K"}, {1500, "1.5K"}, {999949, "999.9K"}, {999960, "1.0M"},
             {1000000, "1.0M"}, {999960000, "1.0B"}, {2500000000, "2.5B"}, {-5000, "-5000"}, {0, "0"}}) {
      QTest::newRow(text) << count << QString(text);
    }
  }
  void compactTexts() {
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(compactTokenString(count), text);
  }

  void durations() {
    // Negative time counts as zero, and hours do not wrap into days: 360000 / 3600 = 100 hours.
    // 3661 seconds has one of each unit, which shows up swapped fields.
    for (auto [seconds, text] : std::initializer_list<std::pair<qint64, const char*>>{
             {0, "00:00:00"}, {-5, "00:00:00"}, {3661, "01:01:01"}, {86400, "24:00:00"}, {360000, "100:00:00"}}) {
      QCOMPARE(durationString(seconds), QString(text));
    }
  }

  void refreshWhileBusyIsDropped() {
    Harness h;
    // Held commands do not finish, so the first refresh stays in its collect while the other calls
    // arrive.
    h.children.holding = true;
    h.model->refresh();
    h.model->refresh();
    QCOMPARE(h.children.started, QStringList{"collect"});
    // A sync and a schedule change are dropped too while a refresh runs, and the switch must not
    // flip for a command that was never started.
    h.model->syncNow();
    h.model->setScheduleEnabled(true);
    QCOMPARE(h.model->scheduleInstalled(), false);
    QCOMPARE(h.children.started, QStringList{"collect"});
    h.children.holding = false;
    // Holding is switched off before the release, or the reads that follow collect would be held
    // in turn and the model would not settle.
    h.children.release();
    QVERIFY(h.settle());
  }

  void aCommandThatRunsLongIsShownAndCanBeCancelled() {
    Harness h;
    h.children.holding = true;
    h.model->refresh();
    // The limit is approached from below, then passed: (limit - 1) + 3 gives limit + 2, the number
    // of seconds the text must show.
    h.clock.advance(kLongRunningSeconds - 1);
    QCOMPARE(h.model->runningLongSummary(), std::nullopt);
    h.clock.advance(3);
    QCOMPARE(h.model->runningLongSummary(),
             std::optional<QString>(QString::fromUtf8("正在运行 %1 秒 · 点击取消").arg(qint64(kLongRunningSeconds) + 2)));
    // Cancelled, the collect fails as such; what can be read is read, and the app is free again.
    h.children.holding = false;
    // Only the running collect is cancelled. The refresh goes on to its reads, which are answered
    // now that holding is off.
    h.model->cancelRunning();
    QVERIFY(h.settle());
    QVERIFY(h.model->lastError());
    QVERIFY2(h.model->lastError()->contains(QString::fromUtf8("tallyglow collect 已取消")), qPrintable(*h.model->lastError()));
    QCOMPARE(h.model->runningLongSummary(), std::nullopt);
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->lastError(), std::nullopt);
    // Idle, a cancel does nothing.
    h.model->cancelRunning();
    QVERIFY(!h.model->isRefreshing());
  }

  void failedReadKeepsFiguresAndWaitsForTheOthers() {
    Harness h;
    h.report({{"codex", 42}});
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayTokens(), 42);

    h.report({{"codex", 99}});
    h.children.answers.insert("schedule status --json", exitWith(1, {}, "status broke\n"));
    // With the file gone the export read fails as well, so two of the three reads fail in one
    // refresh.
    QFile::remove(h.repo.filePath("docs/usage.json"));
    h.model->refresh();
    // Two refreshes of three commands each make 6: a failing read does not keep the others from
    // being started.
    QVERIFY(QTest::qWaitFor([&] { return h.children.started.size() == 6; }, 5000));
    QVERIFY(h.settle());
    // The export is waited for before the status, so its failure is the one
    // reported; today's figure, read fine, is shown all the same.
    QVERIFY(h.model->lastError()->contains("usage.json"));
    QVERIFY(h.model->lastError()->contains(QString::fromUtf8("请在设置中选择项目仓库目录")));
    QCOMPARE(h.model->todayTokens(), 99);

    // The export is readable again, which leaves the failing status as the only error for the next
    // refresh to report.
    h.usage("");
    h.children.holding = true;
    h.model->refresh();
    QVERIFY(QTest::qWaitFor([&] { return h.children.heldCount() == 1; }, 5000));
    h.children.release();  // collect
    // Once collect ends, the report and the status are held side by side; the model has to stay
    // busy until both are in.
    QVERIFY(QTest::qWaitFor([&] { return h.children.heldCount() == 2; }, 5000));
    QVERIFY(h.model->isRefreshing());
    h.children.holding = false;
    h.children.release();
    QVERIFY(h.settle());
    QCOMPARE(h.model->lastError(), std::optional<QString>("status broke"));
  }

  void aFailedCollectStillShowsWhatCanBeRead() {
    Harness h;
    h.report({{"codex", 42}});
    h.usage(h.day(0) + "=42");
    // Collect failing must not end the refresh: figures already stored are still read and shown,
    // with the error beside them.
    h.children.answers.insert("collect", exitWith(1, {}, "error: database is locked\n"));
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todayTokens(), 42);
    QCOMPARE(h.model->weeklyTokens(), 42);
    QCOMPARE(h.model->heatmapDays().last().tokens, int64_t{42});
    QVERIFY(h.model->lastError());
    QVERIFY2(h.model->lastError()->contains(QString::fromUtf8("收集失败（tallyglow collect）")), qPrintable(*h.model->lastError()));
    QVERIFY(h.model->lastError()->contains("database is locked"));
  }

  void aFailedReadSaysSoWhereNothingWasRead() {
    Harness h;
    // Both reads fail before anything was ever read, so there is no older figure to keep and the
    // texts must say so, not claim an empty day.
    h.children.answers.insert("report today --json", exitWith(1, {}, "error: broken\n"));
    QFile::remove(h.repo.filePath("docs/usage.json"));
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todaySummary(), QString::fromUtf8("读取失败"));
    QCOMPARE(h.model->weeklySummary(), QString::fromUtf8("读取失败"));
    // Read again, an empty day is an empty day.
    h.report({});
    h.usage("");
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->todaySummary(), QString::fromUtf8("暂无数据"));
    QCOMPARE(h.model->weeklySummary(), QString::fromUtf8("暂无数据"));
  }

  void countdownText() {
    Harness h;
    QVERIFY(!h.model->nextSyncSummary());
    h.status(true);
    QVERIFY(h.refreshed());
    h.model->settings().setSyncInterval(3600);
    // The start lies 5000 seconds back, so one full hour has passed and 5000 - 3600 = 1400 seconds
    // of the next. That leaves 2200, or 00:36:40, and one second less after the clock moves on.
    h.model->settings().setSyncScheduledAt(h.clock.current - 5000);
    h.model->start();
    h.clock.advance(1);
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：00:36:39"));
    h.model->settings().setSyncScheduledAt(h.clock.current - 5000);
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：00:36:40"));
    h.model->settings().setSyncScheduledAt(h.clock.current + 500);  // clock set back
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：01:00:00"));
    // Zero means no start is recorded: the full interval is shown and does not count down, even
    // after 30 seconds.
    h.model->settings().setSyncScheduledAt(0);
    h.clock.advance(30);
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：01:00:00"));
    // A stored interval of zero must still give a countdown, of one second.
    h.model->settings().setSyncInterval(0);
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：00:00:01"));

    // A schedule installed from the command line: the scheduler's next run.
    const QString next = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(h.clock.current) + 7322).toString(Qt::ISODate);
    // No start is recorded by now, so the countdown comes from next_run: 7322 seconds is 02:02:02,
    // less the 2 the clock moves.
    h.children.answers.insert("schedule status --json",
                              exitWith(0, QString(R"({"installed": true, "loaded": true, "path": "p", "next_run": "%1"})")
                                              .arg(next).toUtf8()));
    QVERIFY(h.refreshed());
    h.clock.advance(2);
    QCOMPARE(*h.model->nextSyncSummary(), QString::fromUtf8("下次同步：02:02:00"));
  }

  void refreshLoopTiming() {
    Harness h;
    h.model->settings().setRefreshInterval(300);
    h.model->start();
    // A second start must not add a second refresh or loop.
    h.model->start();
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 1);
    h.clock.advance(299);
    // Settling after each step matters, because a refresh that comes due while another is running
    // is dropped and the counts would fall short.
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 1);
    h.clock.advance(1);
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 2);

    // A new interval: one refresh at once, the next one new interval later.
    h.model->settings().setRefreshInterval(60);
    h.model->restartRefreshLoop();
    QVERIFY(QTest::qWaitFor([&] { return h.children.started.count("collect") == 3; }, 5000));
    QVERIFY(h.settle());
    h.clock.advance(60);
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 4);
    // With the minute above these four make 300 seconds, long enough for a loop left over from the
    // old interval to come due.
    for (int minute = 0; minute < 4; ++minute) {  // the old 300-second loop is gone
      h.clock.advance(60);
      QVERIFY(h.settle());
    }
    QCOMPARE(h.children.started.count("collect"), 8);
  }

  void storedZeroIntervalDoesNotSpin() {
    Harness h;
    h.model->settings().setRefreshInterval(0);
    h.model->start();
    QVERIFY(h.settle());
    // The zero is raised to kMinimumRefreshInterval: nothing happens one second before it, and the
    // second collect comes exactly on it.
    h.clock.advance(kMinimumRefreshInterval - 1);
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 1);
    h.clock.advance(1);
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 2);
  }

  void scheduleToggle() {
    Harness h;
    QVERIFY(h.refreshed());
    h.children.started.clear();
    h.model->setScheduleEnabled(true);
    QCOMPARE(h.model->scheduleInstalled(), true);  // at once, before the command ends
    // The status answer changes before settle lets the commands run, because the refresh after the
    // install reads it and would otherwise switch the schedule off again.
    h.status(true);
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.first(),
             QString("schedule install --repo-dir %1 --binary /fake/tallyglow --interval 86400").arg(h.repo.path()));
    // The moment of installing is kept as the start of the countdown; a successful removal sets it
    // back to 0.
    QCOMPARE(h.model->settings().syncScheduledAt(), h.clock.current);
    QVERIFY(h.children.started.contains("collect"));  // followed by a refresh

    h.children.answers.insert("schedule remove", exitWith(1, {}, "launchctl says no\n"));
    h.model->setScheduleEnabled(false);
    QVERIFY(h.settle());
    // The switch returns to its earlier state when the removal fails, and the command's own
    // message is shown without its line end.
    QCOMPARE(h.model->scheduleInstalled(), true);
    QCOMPARE(h.model->lastError(), std::optional<QString>("launchctl says no"));

    h.children.answers.insert("schedule remove", exitWith(0));
    h.status(false);
    h.model->setScheduleEnabled(false);
    QVERIFY(h.settle());
    QCOMPARE(h.model->scheduleInstalled(), false);
    QCOMPARE(h.model->settings().syncScheduledAt(), 0.0);
  }

  void intervalChange() {
    Harness h;
    h.model->setScheduleInterval(21600);
    QCOMPARE(h.model->settings().syncInterval(), 21600);
    // With no schedule installed the new interval is only stored; with one installed, as below, a
    // command has to carry it to the scheduler.
    QVERIFY(h.children.started.isEmpty());

    h.status(true);
    QVERIFY(h.refreshed());
    h.children.started.clear();
    h.model->setScheduleInterval(3600);
    QVERIFY(h.settle());
    QVERIFY(h.children.started.first().endsWith("--interval 3600"));
  }

  void syncFailureIsRecorded() {
    Harness h;
    h.children.answers.insert(QString("run daily --repo-dir %1").arg(h.repo.path()), exitWith(1, {}, "git push failed\n"));
    h.model->syncNow();
    QVERIFY(h.settle());
    QCOMPARE(h.model->lastError(), std::optional<QString>("git push failed"));
    QCOMPARE(h.children.started.size(), 1);  // no refresh after a failure
    QCOMPARE(h.model->nextSyncSummary(), std::nullopt);  // nothing synced yet

    // The same key replaces the failing answer, so the second sync succeeds.
    h.children.answers.insert(QString("run daily --repo-dir %1").arg(h.repo.path()), exitWith(0));
    const QString at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(h.clock.current)).toString("HH:mm");
    h.model->syncNow();
    QVERIFY(h.settle());
    QCOMPARE(h.model->nextSyncSummary(), std::optional<QString>(QString::fromUtf8("已同步 ") + at));
    h.status(true);
    QVERIFY(h.refreshed());
    // With a schedule installed the countdown comes first and the time of the last sync is
    // appended to it.
    QVERIFY(h.model->nextSyncSummary()->startsWith(QString::fromUtf8("下次同步：")));
    QVERIFY(h.model->nextSyncSummary()->endsWith(QString::fromUtf8(" · 已同步 ") + at));
  }

  void openSettingsAsksTheShell() {
    Harness h;
    QSignalSpy requested(h.model.get(), &MenuBarViewModel::settingsRequested);
    // The model opens no window itself; it only emits the request, once per call.
    h.model->openSettings();
    QCOMPARE(requested.count(), 1);
  }

  void heatmapPageAndQuit() {
    Harness h;
    h.model->openHeatmap();  // no TallyglowProfileURL
    QVERIFY(h.desktop.opened.isEmpty());
    h.model->quit();
    QCOMPARE(h.desktop.quits, 1);

    Harness good;
    good.info.values.insert("TallyglowProfileURL", "https://github.com/someone");
    // The harness built its own model before the address was set, so a second one is built from
    // the same platform.
    MenuBarViewModel model(good.platform, TallyglowCLI::fromPlatform(good.platform));
    model.openHeatmap();
    QCOMPARE(good.desktop.opened, QStringList{"https://github.com/someone"});
    Harness bad;
    bad.info.values.insert("TallyglowProfileURL", "javascript:alert(1)");
    MenuBarViewModel badModel(bad.platform, TallyglowCLI::fromPlatform(bad.platform));
    // An address with the javascript scheme is treated like a missing one: nothing reaches the
    // desktop.
    badModel.openHeatmap();
    QVERIFY(bad.desktop.opened.isEmpty());
  }
};

// The .moc include has to stay at the end: the Q_OBJECT class is defined in a .cpp, so its
// generated code must be compiled here, after the class.
QTEST_MAIN(TestMenuBarViewModel)
#include "tst_menu_bar_view_model.moc"
