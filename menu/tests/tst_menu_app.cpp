// The application shell: the window it falls back to, where the panel opens,
// the tray icon's colour, failures shown, and one instance per session.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QTemporaryDir>
#include <QSet>
#include <QSignalSpy>
#include <QToolButton>

#include "ui/brand_icons.h"
#include "ui/menu_bar_content_view.h"
#include "ui/settings_window.h"
#include "ui/single_instance.h"
#include "ui/tallyglow_menu_app.h"
#include "view_model_harness.h"

using namespace menu;
using namespace menu::testing;

class TestMenuApp : public QObject {
  Q_OBJECT

  static QColor iconPixel(const QIcon& icon) {
    // A pixel of the middle bar of the chart.
    return icon.pixmap(22, 22).toImage().pixelColor(11, 12);
  }

 private slots:
  void init() { useZone("UTC"); }

  void theFallbackWindowStaysThroughFocusLossAndTheSettingsWindow() {
    Harness h;
    TallyglowMenuApp app(h.platform);
    app.showWindowInstead();
    QWidget& panel = app.panel();
    QVERIFY(panel.isVisible());
    QVERIFY((panel.windowFlags() & Qt::WindowType_Mask) != Qt::Popup);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&panel, &deactivate);
    QVERIFY(panel.isVisible());

    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    app.viewModel().openSettings();
    QWidget* settings = app.settingsWindow();
    QVERIFY(settings);
    QCOMPARE(settings->windowTitle(), QString::fromUtf8("设置"));
    settings->close();
    QCoreApplication::processEvents();
    QVERIFY(panel.isVisible());
    QCOMPARE(lastClosed.count(), 0);
    // Asked to show itself again (a second start), it comes back from minimised.
    panel.showMinimized();
    app.showPanel();
    QVERIFY(panel.isVisible());
    QVERIFY(!panel.isMinimized());
    // Closing the window, the app's only face without a tray, quits it: the
    // toolkit counts only windows that quit on close (outside its loop, as
    // here, it says nothing of it).
    QVERIFY(panel.testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(QApplication::quitOnLastWindowClosed());
  }

  void launchingRefreshesAndFillsTheTooltipWithoutThePanel() {
    Harness h;
    h.report({{"claude", 85700}});
    h.usage(QString("%1=85700,%2=116600").arg(h.day(0), h.day(-3)));
    TallyglowMenuApp app(h.platform);
    QCOMPARE(app.trayIcon().toolTip(), QString::fromUtf8("热图\n本周合计 暂无数据"));
    app.launch();
    QVERIFY(QTest::qWaitFor([&] { return app.viewModel().lastUpdated().has_value(); }, 5000));
    QVERIFY(!app.panel().isVisible());
    QCOMPARE(h.children.started.first(), QString("collect"));
    const QString expected = QString::fromUtf8("热图 85.7K\n本周合计 202.3K\n更新于 ") +
                             QDateTime::fromSecsSinceEpoch(static_cast<qint64>(h.clock.current)).toString("HH:mm");
    QCOMPARE(app.trayIcon().toolTip(), expected);
  }

  void theSettingsWindowIsOneAndCentred() {
    Harness h;
    h.desktop.screenList = {{QRect(0, 0, 1000, 800), QRect(0, 30, 1000, 770)},
                            {QRect(1000, 0, 1600, 900), QRect(1000, 0, 1600, 850)}};
    h.desktop.pointer = QPoint(1500, 400);
    int built = 0;
    SettingsWindow settings(h.desktop, [&] {
      ++built;
      return new QWidget();
    });
    settings.open();
    QPointer<QWidget> first = settings.window();
    QVERIFY(first);
    settings.open();
    QCOMPARE(built, 1);
    QCOMPARE(first->windowTitle(), QString::fromUtf8("设置"));
    QCOMPARE(first->size(), QSize(320, 420));
    QCOMPARE(first->pos(), QPoint(1000 + 800 - 160, 425 - 210));
    first->close();
    QVERIFY(!settings.window());
    QTRY_VERIFY(!first);
    h.desktop.pointer = QPoint(-50, -50);  // on no screen: the first one
    settings.open();
    QCOMPARE(built, 2);
    QCOMPARE(settings.window()->pos(), QPoint(500 - 160, 415 - 210));
  }

  void thePanelOpensByTheItemOrElseByThePointer_data() {
    QTest::addColumn<QRect>("item");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("expected");
    // On a 1024 x 768 screen, a 300 x 300 panel.
    QTest::newRow("XEmbed item at the top right") << QRect(990, 0, 22, 22) << QPoint(5, 500) << QPoint(723, 25);
    QTest::newRow("item at the bottom") << QRect(500, 746, 22, 22) << QPoint(5, 5) << QPoint(360, 442);
    // StatusNotifier: the place is unknown (empty, or a rectangle no item has).
    QTest::newRow("unknown: empty") << QRect() << QPoint(900, 10) << QPoint(723, 14);
    QTest::newRow("unknown: the whole screen") << QRect(0, 0, 1024, 768) << QPoint(300, 12) << QPoint(150, 16);
    QTest::newRow("unknown: pointer at the bottom left") << QRect() << QPoint(3, 760) << QPoint(0, 456);
    // Bars on the sides: beside the item, level with it, never over it.
    QTest::newRow("item on a left bar") << QRect(0, 400, 22, 22) << QPoint(5, 5) << QPoint(25, 260);
    QTest::newRow("item on a right bar") << QRect(1002, 400, 22, 22) << QPoint(5, 5) << QPoint(698, 260);
    QTest::newRow("item low on a right bar") << QRect(1002, 650, 22, 22) << QPoint(5, 5) << QPoint(698, 467);
    QTest::newRow("unknown: pointer on a left bar") << QRect() << QPoint(10, 300) << QPoint(14, 150);
  }

  void thePanelOpensByTheItemOrElseByThePointer() {
    QFETCH(QRect, item);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, expected);
    const QPoint placed = panelPosition(item, pointer, QRect(0, 0, 1024, 768), QSize(300, 300));
    QCOMPARE(placed, expected);
    if (itemIsKnown(item)) QVERIFY(!QRect(placed, QSize(300, 300)).intersects(item));
  }

  // Without a window manager the work area is the whole screen: the bar a
  // StatusNotifier item sits on is the window the click landed on.
  void aStatusNotifierItemsPanelOpensOffTheBarUnderThePointer_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("item");
    QTest::addColumn<QPoint>("expected");
    // On a 1024 x 768 screen, a 300 x 300 panel.
    QTest::newRow("top bar") << QRect(0, 0, 1024, 30) << QPoint(1010, 15) << QRect(1006, 0, 8, 30) << QPoint(723, 33);
    QTest::newRow("bottom bar") << QRect(0, 728, 1024, 40) << QPoint(500, 750) << QRect(496, 728, 8, 40)
                                << QPoint(349, 424);
    QTest::newRow("left bar") << QRect(0, 0, 48, 768) << QPoint(24, 400) << QRect(0, 396, 48, 8) << QPoint(51, 249);
    QTest::newRow("right bar") << QRect(990, 0, 34, 768) << QPoint(1000, 600) << QRect(990, 596, 34, 8)
                               << QPoint(686, 449);
    // No bar: the pointer alone places the panel, as before.
    QTest::newRow("a window in the middle") << QRect(200, 200, 400, 30) << QPoint(300, 210) << QRect()
                                            << QPoint(150, 214);
    QTest::newRow("a thick window at the top") << QRect(0, 0, 1024, 400) << QPoint(900, 10) << QRect()
                                               << QPoint(723, 14);
    QTest::newRow("the pointer off the window") << QRect(0, 0, 1024, 30) << QPoint(500, 100) << QRect()
                                                << QPoint(350, 104);
  }

  void aStatusNotifierItemsPanelOpensOffTheBarUnderThePointer() {
    QFETCH(QRect, window);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, item);
    QFETCH(QPoint, expected);
    const QRect screen(0, 0, 1024, 768);
    const QRect found = itemOnBar(window, pointer, screen);
    QCOMPARE(found, item);
    const QPoint placed = panelPosition(found, pointer, screen, QSize(300, 300));
    QCOMPARE(placed, expected);
    if (itemIsKnown(found)) QVERIFY(!QRect(placed, QSize(300, 300)).intersects(window));
  }

  void aPanelThatGrowsWhileOpenIsPlacedAgain() {
    Harness h;
    TallyglowMenuApp app(h.platform);
    QWidget& panel = app.panel();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // Opened by the pointer on a bottom bar (a host that does not say where its item is).
    const QPoint pointer(area.center().x(), area.bottom() - 5);
    QCursor::setPos(pointer);
    if (QCursor::pos() != pointer) QSKIP("this platform cannot move the pointer");
    app.showPanel();
    QVERIFY(panel.isVisible());
    QVERIFY(panel.geometry().bottom() < pointer.y());
    const int height = panel.height();
    QCursor::setPos(area.topLeft() + QPoint(5, 5));  // the pointer moves on; the panel stays by its bar
    h.children.answers.insert("report today --json", exitWith(1, {}, "a failure long enough to show\n"));
    QVERIFY(h.refreshed());
    QVERIFY(panel.height() > height);
    QVERIFY2(panel.geometry().bottom() < pointer.y(), qPrintable(QString::number(panel.geometry().bottom())));
    panel.hide();
  }

  // A StatusNotifier host is told the symbolic name where the session's data
  // folders hold the icon, and gets the pictures, sharp at 1x to 3x, in any case.
  void aStatusNotifierItemNamesTheSymbolicIconWhenItIsInstalled() {
    QTemporaryDir data;
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const auto sizesOf = [](const QIcon& icon) {
      QSet<int> sizes;
      for (const QSize& size : icon.availableSizes()) sizes.insert(size.width());
      return sizes;
    };
    struct Case {
      const char* name;
      bool statusNotifier;
      bool installed;
      QString expected;
    } cases[] = {
        {"StatusNotifier, installed", true, true, kTraySymbolicIconName},
        {"StatusNotifier, not installed", true, false, QString()},
        {"XEmbed, installed", false, true, QString()},
    };
    const QString icons = data.path() + "/icons/hicolor/scalable/apps";
    for (const Case& c : cases) {
      QDir(icons).removeRecursively();
      if (c.installed) {
        QVERIFY(QDir().mkpath(icons));
        QVERIFY(QFile::copy(QStringLiteral(TALLYGLOW_SOURCE_DIR "/packaging/tallyglow-symbolic.svg"),
                            icons + "/tallyglow-symbolic.svg"));
      }
      Harness h;
      h.desktop.statusNotifier = c.statusNotifier;
      TallyglowMenuApp app(h.platform);
      const QIcon icon = app.trayIcon().icon();
      QVERIFY2(icon.name() == c.expected, c.name);
      QVERIFY2(sizesOf(icon) == QSet<int>({22, 44, 64}), c.name);
      QVERIFY2(iconPixel(icon).alpha() > 0, c.name);
    }
    qputenv("XDG_DATA_HOME", savedDataHome);
  }

  void theTrayIconFollowsTheThemesColours() {
    QPalette light;
    light.setColor(QPalette::Window, QColor("#f0f0f0"));
    light.setColor(QPalette::WindowText, QColor("#101010"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202124"));
    dark.setColor(QPalette::WindowText, QColor("#e8eaed"));
    QCOMPARE(trayIconColor(light), QColor("#101010"));
    QCOMPARE(trayIconColor(dark), QColor("#e8eaed"));
    // A theme whose text does not stand out from its window still gets a readable icon.
    QPalette flat;
    flat.setColor(QPalette::Window, QColor("#303030"));
    flat.setColor(QPalette::WindowText, QColor("#404040"));
    QVERIFY(trayIconColor(flat).lightness() > 200);
    // On an XEmbed bar seen through the icon: by the bar, not the palette.
    QVERIFY(trayIconColorOn(QColor("#2a2e32")).lightness() > 200);
    QVERIFY(trayIconColorOn(QColor("#dddddd")).lightness() < 60);

    Harness h;
    const QPalette original = QApplication::palette();
    QApplication::setPalette(light);
    TallyglowMenuApp app(h.platform);
    // The panel's dimmed header and its drawn buttons follow too.
    const auto header = [&] { return app.panel().findChild<QLabel*>("header")->palette().color(QPalette::WindowText); };
    const auto quitIcon = [&] {
      const QImage image = app.panel().findChild<QToolButton*>("quitButton")->icon().pixmap(14, 14).toImage();
      int lightest = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (image.pixelColor(x, y).alpha() > 0) lightest = std::max(lightest, image.pixelColor(x, y).lightness());
        }
      }
      return lightest;
    };
    QVERIFY(iconPixel(app.trayIcon().icon()).lightness() < 60);
    QVERIFY(header().lightness() < 60);
    QVERIFY(quitIcon() < 60);
    QApplication::setPalette(dark);  // the desktop switches to a dark theme
    QVERIFY(QTest::qWaitFor([&] { return iconPixel(app.trayIcon().icon()).lightness() > 200; }, 2000));
    QVERIFY(header().lightness() > 200);
    QVERIFY(quitIcon() > 200);
    QApplication::setPalette(original);
  }

  void failuresAreShownCopiedAndClearedOnSuccess() {
    Harness h;
    TallyglowMenuApp app(h.platform);
    MenuBarViewModel& model = app.viewModel();
    const auto settle = [&] {
      return QTest::qWaitFor([&] { return !model.isRefreshing() && h.children.heldCount() == 0; }, 5000);
    };
    MenuBarContentView& panel = app.panel();
    panel.show();
    QVERIFY(settle());
    auto* error = panel.findChild<QLabel*>("errorLine");
    QVERIFY(!error->isVisibleTo(&panel));
    const int height = panel.height();

    QSignalSpy syncFailed(&model, &MenuBarViewModel::syncFailed);
    const QString rejected = "git push --end-of-options origin main: exit status 1\n! [rejected] main -> main (fetch first) "
                             "and a long explanation that cannot fit on one line of the panel";
    h.children.answers.insert("run daily --repo-dir " + h.repo.path(), exitWith(1, {}, rejected.toUtf8()));
    model.syncNow();
    QVERIFY(settle());
    QCOMPARE(syncFailed.count(), 1);
    QVERIFY(error->isVisibleTo(&panel));
    // One line, elided in the middle: the command and the end of git's reason stay.
    QVERIFY(error->text().contains(QString::fromUtf8("…")));
    QVERIFY(error->text().startsWith("git push"));
    QVERIFY(error->text().endsWith("panel"));
    QCOMPARE(error->toolTip(), rejected);
    QVERIFY(panel.height() > height);
    panel.contextMenu();  // the copy action joins the menu while an error is shown
    QAction* copy = panel.findChild<QAction*>("copyError");
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), rejected);
    // The tray item's menu offers it too.
    QMenu* trayMenu = app.trayIcon().contextMenu();
    emit trayMenu->aboutToShow();
    QVERIFY(trayMenu->actions().contains(copy));

    // A refresh that works clears it.
    model.refresh();
    QVERIFY(settle());
    QVERIFY(!error->isVisibleTo(&panel));
    QCOMPARE(panel.height(), height);
    emit trayMenu->aboutToShow();
    QVERIFY(!trayMenu->actions().contains(copy));
  }

  void aSecondStartHandsOverToTheFirst() {
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
    SingleInstance first(runtime.path());
    QVERIFY(!first.handOver());  // nobody there: this one is the instance
    QSignalSpy activated(&first, &SingleInstance::activated);
    SingleInstance second(runtime.path());
    QVERIFY(second.handOver());
    QVERIFY(activated.wait(3000) || activated.count() == 1);

    // The real app, in a runtime folder of its own: of two started at the
    // same moment exactly one stays; a later start exits with status 0.
    QTemporaryDir own;
    QVERIFY(QFile::setPermissions(own.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", own.path());
    environment.insert("HOME", own.path());
    const QString app = QString(TALLYGLOW_BUILD_DIR) + "/menu/TallyglowMenu";
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
      p->setProcessEnvironment(environment);
      p->start(app, {});
    }
    QVERIFY(a.waitForStarted() && b.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT((a.state() == QProcess::Running) != (b.state() == QProcess::Running), 10000);
    QProcess& running = a.state() == QProcess::Running ? a : b;
    QProcess& ended = &running == &a ? b : a;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QTest::qWait(500);
    QCOMPARE(running.state(), QProcess::Running);
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(app, {});
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished();
  }

  void endingTheSessionEndsTheAppAndEveryCommandItStarted() {
    // The real app beside a tallyglow of its own that never answers and
    // starts a child: the app runs it at start-up.
    QTemporaryDir dir;
    const QString app = dir.filePath("TallyglowMenu");
    QVERIFY(QFile::copy(QString(TALLYGLOW_BUILD_DIR) + "/menu/TallyglowMenu", app));
    QVERIFY(QFile::setPermissions(app, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    writeScript(dir.filePath("tallyglow"), QString("sleep 120 & echo $! > '%1'; sleep 120\n")
                                               .arg(dir.filePath("grandchild")).toUtf8());
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    environment.insert("HOME", dir.path());
    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(app, {});
    QVERIFY(running.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("grandchild")), 10000);
    QFile file(dir.filePath("grandchild"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString grandchild = QString::fromUtf8(file.readAll()).trimmed();
    QVERIFY(!grandchild.isEmpty());

    running.terminate();  // SIGTERM, as a session that ends sends
    QVERIFY(running.waitForFinished(10000));
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QVERIFY2(running.exitCode() == 0, running.readAllStandardError().right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          QFile stat("/proc/" + grandchild + "/stat");
          return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        }(),
        5000);
  }

  void aFolderOthersCanEnterHoldsNoGuard() {
    // A socket or lock there could be anyone's: no instance defers to it.
    QTemporaryDir shared;
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::WriteOther | QFileDevice::ExeOther));
    SingleInstance first(shared.path());
    QVERIFY(!first.handOver());
    SingleInstance second(shared.path());
    QVERIFY(!second.handOver());
    QVERIFY(!QFile::exists(shared.path() + "/tallyglow-menu.lock"));
  }
};

QTEST_MAIN(TestMenuApp)
#include "tst_menu_app.moc"
