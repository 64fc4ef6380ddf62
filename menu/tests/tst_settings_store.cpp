#include <QtTest>

#include "platform/linux/linux_platform.h"
#include "state/settings_store.h"
#include "test_support.h"

using namespace menu;
using namespace menu::testing;

class TestSettingsStore : public QObject {
  Q_OBJECT

 private slots:
  void freshStoreReadsDefaultsWithoutWritingThem() {
    QTemporaryDir dir;
    linux_platform::SettingsPreferences preferences(dir.filePath("prefs.ini"));
    FakeLoginItem login;
    SettingsStore store(preferences, login);
    QCOMPARE(store.refreshInterval(), 120);
    QCOMPARE(store.launchAtLogin(), false);
    QCOMPARE(store.syncInterval(), 86400);
    QCOMPARE(store.syncScheduledAt(), 0.0);
    QVERIFY(!preferences.value("refreshInterval"));
    QVERIFY(!QFile::exists(dir.filePath("prefs.ini")));
  }

  void writesSurviveANewStore() {
    QTemporaryDir dir;
    FakeLoginItem login;
    {
      linux_platform::SettingsPreferences preferences(dir.filePath("prefs.ini"));
      SettingsStore store(preferences, login);
      store.setRefreshInterval(300);
      store.setSyncInterval(21600);
      store.setSyncScheduledAt(1765000000.25);
    }
    linux_platform::SettingsPreferences preferences(dir.filePath("prefs.ini"));
    SettingsStore store(preferences, login);
    QCOMPARE(store.refreshInterval(), 300);
    QCOMPARE(store.syncInterval(), 21600);
    QCOMPARE(store.syncScheduledAt(), 1765000000.25);
  }

  void otherTypesReadAsDefaults() {
    MemoryPreferences preferences;
    FakeLoginItem login;
    SettingsStore store(preferences, login);
    preferences.values.insert("refreshInterval", "soon");
    preferences.values.insert("launchAtLogin", "maybe");
    QCOMPARE(store.refreshInterval(), 120);
    QCOMPARE(store.launchAtLogin(), false);  // the login item says, not a stored value
  }

  void launchAtLoginIsTheLoginItemsRealState() {
    MemoryPreferences preferences;
    FakeLoginItem login;
    SettingsStore store(preferences, login);
    QCOMPARE(store.updateLaunchAtLogin(true), std::nullopt);
    QCOMPARE(store.launchAtLogin(), true);
    login.present = false;  // the entry removed by hand
    QCOMPARE(store.launchAtLogin(), false);
    login.refusal = "refused";
    QCOMPARE(store.updateLaunchAtLogin(true), std::optional<QString>("refused"));
    QCOMPARE(store.launchAtLogin(), false);
    login.present = true;
    QCOMPARE(store.updateLaunchAtLogin(false), std::optional<QString>("refused"));
    QCOMPARE(store.launchAtLogin(), true);  // still registered: it says so
    QCOMPARE(login.registered, 2);
    QCOMPARE(login.unregistered, 1);
  }

  void xdgAutostartEntry() {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    linux_platform::XdgAutostart item("/opt/tally glow/Tallyglow$Menu");
    QCOMPARE(item.entryPath(), dir.filePath("autostart/tallyglow-menu.desktop"));
    QVERIFY(!item.isRegistered());
    QVERIFY(!item.registerItem());
    QVERIFY(item.isRegistered());
    QFile entry(item.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QVERIFY2(text.contains("Exec=\"/opt/tally glow/Tallyglow\\\\$Menu\"\n"), qPrintable(text));
    QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\n"));
    QVERIFY(text.contains("\nIcon=tallyglow\n"));  // the installed icon's name
    QVERIFY(!item.unregisterItem());
    QVERIFY(!QFile::exists(item.entryPath()));
    QVERIFY(!item.isRegistered());
    QVERIFY(!item.unregisterItem());  // nothing to remove is no failure

    // A config directory that cannot hold the entry reports a failure.
    writeFile(dir.filePath("blocked"), "");
    qputenv("XDG_CONFIG_HOME", dir.filePath("blocked").toUtf8());
    QVERIFY(item.registerItem().has_value());
  }

  void bootClockWaitsAndCancels() {
    linux_platform::BootClock clock;
    QElapsedTimer timer;
    timer.start();
    bool fired = false;
    auto wait = clock.wait(0.05, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
    QVERIFY(timer.elapsed() >= 45);

    bool cancelled = false;
    auto longWait = clock.wait(3600, [&] { cancelled = true; });
    longWait->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(cancelled, 1000);
    QVERIFY(qAbs(clock.now() - static_cast<double>(QDateTime::currentSecsSinceEpoch())) < 5);
  }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
