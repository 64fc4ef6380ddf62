#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QComboBox>

#include "ui/settings_view.h"
#include "view_model_harness.h"

using namespace menu;
using namespace menu::testing;

class TestSettingsView : public QObject {
  Q_OBJECT

 private slots:
  void init() { useZone("UTC"); }

  void loadsStoredValuesWithoutActing() {
    Harness h;
    h.model->settings().setRefreshInterval(300);
    h.login.present = true;
    h.model->settings().setSyncInterval(21600);
    h.status(true);
    QVERIFY(h.refreshed());
    h.children.started.clear();
    SettingsView view(*h.model);
    view.show();
    QCOMPARE(view.findChild<QComboBox*>("refreshPicker")->currentText(), QString::fromUtf8("5 分钟"));
    QVERIFY(view.findChild<QCheckBox*>("launchAtLoginSwitch")->isChecked());
    QVERIFY(view.findChild<QCheckBox*>("autoSyncSwitch")->isChecked());
    QCOMPARE(view.findChild<QComboBox*>("syncPicker")->currentText(), QString::fromUtf8("每 6 小时"));
    // Opening the window registers nothing and starts no command.
    QCOMPARE(h.login.registered, 0);
    QVERIFY(h.children.started.isEmpty());
  }

  void repositoryFoldersChosenThereAreUsedByTheNextCommands() {
    Harness h;
    QTemporaryDir other;
    writeFile(other.filePath("docs/usage.json"), QString(R"({"rows":[{"day":"%1","total_tokens":77,"providers":{}}]})")
                                                     .arg(h.day(0)).toUtf8());
    SettingsView view(*h.model);
    view.show();
    auto* repo = view.findChild<QLineEdit*>("repoDirField");
    auto* profile = view.findChild<QLineEdit*>("profileRepoDirField");
    QCOMPARE(repo->text(), QString());
    QCOMPARE(repo->placeholderText(), h.repo.path());  // the info file's, shown as the hint
    repo->setText(other.path());
    emit repo->editingFinished();
    profile->setText("/home/me/profile");
    emit profile->editingFinished();
    QCOMPARE(h.model->settings().repoDir(), std::optional<QString>(other.path()));
    QVERIFY(h.refreshed());
    QCOMPARE(h.model->weeklyTokens(), 77);  // read from the chosen folder
    h.model->syncNow();
    QVERIFY(h.settle());
    QVERIFY(h.children.started.contains(
        QString("run daily --repo-dir %1 --profile-repo-dir /home/me/profile").arg(other.path())));
    // Emptied, the info file's folder is used again.
    repo->clear();
    emit repo->editingFinished();
    QCOMPARE(h.model->cli().repoDir, h.repo.path());
  }

  void choicesReachTheStoreAndTheModel() {
    Harness h;
    h.model->start();
    QVERIFY(h.settle());
    SettingsView view(*h.model);
    view.show();
    auto* refresh = view.findChild<QComboBox*>("refreshPicker");
    refresh->setCurrentIndex(refresh->findText(QString::fromUtf8("10 分钟")));
    QCOMPARE(h.model->settings().refreshInterval(), 600);
    QVERIFY(QTest::qWaitFor([&] { return h.children.started.count("collect") == 2; }, 5000));  // restarted loop
    QVERIFY(h.settle());

    auto* autostart = view.findChild<QCheckBox*>("launchAtLoginSwitch");
    autostart->setChecked(true);
    QCOMPARE(h.login.registered, 1);
    QVERIFY(h.model->settings().launchAtLogin());
    QVERIFY(!view.findChild<QLabel*>("autostartError")->isVisibleTo(&view));
    // A refusal leaves the switch as things are and says why.
    h.login.refusal = "read-only folder";
    autostart->setChecked(false);
    QVERIFY(autostart->isChecked());
    QVERIFY(view.findChild<QLabel*>("autostartError")->isVisibleTo(&view));
    QVERIFY(view.findChild<QLabel*>("autostartError")->text().contains("read-only folder"));
    h.login.refusal.reset();
    // The entry removed by hand: the window shows it unticked when it opens again.
    h.login.present = false;
    view.hide();
    view.show();
    QVERIFY(!autostart->isChecked());

    auto* sync = view.findChild<QComboBox*>("syncPicker");
    h.children.started.clear();
    sync->setCurrentIndex(sync->findText(QString::fromUtf8("每 1 小时")));
    QCOMPARE(h.model->settings().syncInterval(), 3600);
    QVERIFY(h.children.started.isEmpty());  // no schedule: only stored
  }

  void autoSyncSwitchFollowsTheSchedule() {
    Harness h;
    QVERIFY(h.refreshed());
    SettingsView view(*h.model);
    view.show();
    auto* autoSync = view.findChild<QCheckBox*>("autoSyncSwitch");
    h.children.answers.insert(QString("schedule install --repo-dir %1 --binary /fake/tallyglow --interval 86400")
                                  .arg(h.repo.path()),
                              exitWith(1, {}, "cannot load\n"));
    h.children.holding = true;
    autoSync->setChecked(true);
    QVERIFY(h.model->isRefreshing());
    QVERIFY(!autoSync->isEnabled());
    QVERIFY(!view.findChild<QComboBox*>("syncPicker")->isEnabled());
    QVERIFY(view.findChild<QComboBox*>("refreshPicker")->isEnabled());
    QVERIFY(view.findChild<QCheckBox*>("launchAtLoginSwitch")->isEnabled());
    h.children.holding = false;
    h.children.release();
    QVERIFY(h.settle());
    QVERIFY(!autoSync->isChecked());  // back off after the failed installation
    QCOMPARE(h.model->lastError(), std::optional<QString>("cannot load"));
  }

  void unlistedStoredIntervalSelectsNothing() {
    Harness h;
    h.model->settings().setRefreshInterval(45);
    SettingsView view(*h.model);
    view.show();
    QCOMPARE(view.findChild<QComboBox*>("refreshPicker")->currentIndex(), -1);
    QCOMPARE(h.model->settings().refreshInterval(), 45);
  }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
