#include <cmath>
#include <set>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "tallyglow/export/heatmap_svg.h"
#include "ui/heatmap_grid.h"
#include "ui/menu_bar_content_view.h"
#include "view_model_harness.h"

using namespace menu;
using namespace menu::testing;

class TestMenuPanel : public QObject {
  Q_OBJECT

  static QString text(QWidget& panel, const char* name) { return panel.findChild<QLabel*>(name)->text(); }

  // The colour at the centre of heatmap cell i, as rendered.
  static QColor cellColor(MenuBarContentView& panel, int index) {
    auto* grid = panel.findChild<HeatmapGrid*>("heatmapGrid");
    const QImage image = grid->grab().toImage();
    const QPointF centre = HeatmapGrid::cellRect(index).center();
    return image.pixelColor(QPoint(int(centre.x()) * int(image.devicePixelRatio()),
                                   int(centre.y()) * int(image.devicePixelRatio())));
  }

 private slots:
  void init() { useZone("UTC"); }

  void showsTheFiguresAndStartsOnFirstShow() {
    Harness h;
    h.report({{"claude", 1500}});
    h.usage(QString("%1=1500,%2=250000000,%3=2000000").arg(h.day(0), h.day(-1), h.day(-97)));
    MenuBarContentView panel(*h.model);
    QCOMPARE(panel.width(), 300);
    QCOMPARE(text(panel, "todayValue"), QString::fromUtf8("暂无数据"));
    QVERIFY(h.children.started.isEmpty());  // nothing runs before the panel is shown
    panel.show();
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 1);
    QCOMPARE(panel.width(), 300);
    QCOMPARE(text(panel, "header"), QString("TALLYGLOW"));
    QCOMPARE(text(panel, "todayValue"), QString("1.5K"));
    QCOMPARE(text(panel, "weekValue"), QString("250.0M"));
    QCOMPARE(h.model->menuTitle(), QString::fromUtf8("热图 1.5K"));
    QVERIFY(!panel.findChild<QLabel*>("todayCost")->isVisible());  // off unless the settings say so

    // Today is the bottom-right cell, yesterday above it, 97 days ago
    // top-left; shaded by their share of the busiest day (yesterday's).
    QCOMPARE(cellColor(panel, 97).name(), heatLevelColor(1, false).name());
    QCOMPARE(cellColor(panel, 96).name(), heatLevelColor(4, false).name());
    QCOMPARE(cellColor(panel, 0).name(), heatLevelColor(1, false).name());
    QCOMPARE(cellColor(panel, 50).name(), heatLevelColor(0, false).name());
    const QRectF today = HeatmapGrid::cellRect(97);
    QCOMPARE(today.topLeft(), QPointF(13 * 18, 6 * 18));
    panel.hide();
    panel.show();
    QVERIFY(h.settle());
    QCOMPARE(h.children.started.count("collect"), 1);
  }

  void emptyGridIsAllLevelZero() {
    Harness h;
    MenuBarContentView panel(*h.model);
    for (int i : {0, 6, 7, 97}) QCOMPARE(cellColor(panel, i).name(), heatLevelColor(0, false).name());
    QCOMPARE(panel.findChild<HeatmapGrid*>("heatmapGrid")->size(), QSize(249, 123));
  }

  void busyStateShowsSpinnerAndDisablesSync() {
    Harness h;
    MenuBarContentView panel(*h.model);
    h.children.holding = true;
    panel.show();
    QVERIFY(h.model->isRefreshing());
    QVERIFY(!panel.findChild<QToolButton*>("syncButton")->isEnabled());
    QVERIFY(panel.findChild<QWidget*>("spinner")->isVisible());
    QVERIFY(panel.findChild<QToolButton*>("settingsButton")->isEnabled());
    QVERIFY(panel.findChild<QToolButton*>("quitButton")->isEnabled());
    QCOMPARE(panel.findChild<QToolButton*>("syncButton")->toolTip(), QString::fromUtf8("同步到 GitHub"));
    h.children.holding = false;
    h.children.release();
    QVERIFY(h.settle());
    QVERIFY(panel.findChild<QToolButton*>("syncButton")->isEnabled());
    QVERIFY(!panel.findChild<QWidget*>("spinner")->isVisible());
  }

  void aLongRunningCommandIsShownAndAClickCancelsIt() {
    Harness h;
    MenuBarContentView panel(*h.model);
    h.children.holding = true;
    panel.show();
    auto* cancel = panel.findChild<QPushButton*>("cancelRunning");
    QVERIFY(!cancel->isVisible());
    const int height = panel.height();
    h.clock.advance(kLongRunningSeconds + 1);  // the countdown's tick reloads the panel
    QVERIFY(cancel->isVisible());
    QCOMPARE(cancel->text(), QString::fromUtf8("正在运行 %1 秒 · 点击取消").arg(qint64(kLongRunningSeconds) + 1));
    QVERIFY(panel.height() > height);
    h.children.holding = false;
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(h.settle());
    QVERIFY(!cancel->isVisible());
    QVERIFY(h.model->lastError()->contains(QString::fromUtf8("已取消")));
  }

  void countdownOnlyWithASchedule() {
    Harness h;
    MenuBarContentView panel(*h.model);
    panel.show();
    QVERIFY(h.settle());
    QVERIFY(!panel.findChild<QLabel*>("countdown")->isVisible());
    h.status(true);
    h.model->settings().setSyncInterval(3600);
    h.model->settings().setSyncScheduledAt(h.clock.current);
    QVERIFY(h.refreshed());
    QVERIFY(panel.findChild<QLabel*>("countdown")->isVisible());
    h.clock.advance(1);
    QCOMPARE(text(panel, "countdown"), QString::fromUtf8("下次同步：00:59:59"));
    h.clock.advance(1);
    QCOMPARE(text(panel, "countdown"), QString::fromUtf8("下次同步：00:59:58"));
  }

  void contextMenuItemsAndCheck() {
    Harness h;
    MenuBarContentView panel(*h.model);
    QStringList titles;
    for (QAction* action : panel.contextMenu()->actions()) titles << (action->isSeparator() ? "-" : action->text());
    QCOMPARE(titles, (QStringList{QString::fromUtf8("刷新"), QString::fromUtf8("同步"), "-",
                                  QString::fromUtf8("每日自动同步到 GitHub"), "-", QString::fromUtf8("设置..."),
                                  QString::fromUtf8("查看热力图"), QString::fromUtf8("退出")}));
    QAction* check = panel.contextMenu()->actions()[3];
    QVERIFY(check->isCheckable() && !check->isChecked());
    h.children.holding = true;
    check->trigger();
    QVERIFY(check->isChecked());  // follows the flag before the command ends
    QVERIFY(h.children.started.first().startsWith("schedule install"));
    h.children.answers.insert(h.children.started.first(), exitWith(1, {}, "no\n"));
    h.children.holding = false;
    h.children.release();
    QVERIFY(h.settle());
    panel.contextMenu()->actions().last()->trigger();
    QCOMPARE(h.desktop.quits, 1);
  }

  // WCAG's contrast ratio of two colours.
  static double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
      const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
  }

  void buttonsAreNamedFocusableAndTheErrorReadsOnEveryPanel() {
    Harness h;
    MenuBarContentView panel(*h.model);
    for (const char* name : {"settingsButton", "syncButton", "quitButton"}) {
      auto* button = panel.findChild<QToolButton*>(name);
      QVERIFY2(!button->toolTip().isEmpty(), name);
      QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    }
    QCOMPARE(panel.findChild<QToolButton*>("settingsButton")->toolTip(), QString::fromUtf8("设置"));
    QCOMPARE(panel.findChild<QToolButton*>("quitButton")->toolTip(), QString::fromUtf8("退出"));

    const QPalette original = QApplication::palette();
    for (const char* window : {"#ffffff", "#f0f0f0", "#2b2b2b", "#202124"}) {
      QPalette palette;
      palette.setColor(QPalette::Window, QColor(window));
      QApplication::setPalette(palette);
      auto* error = panel.findChild<QLabel*>("errorLine");
      QVERIFY(QTest::qWaitFor(
          [&] { return contrast(error->palette().color(QPalette::WindowText), QColor(window)) >= 4.5; }, 2000));
    }
    QApplication::setPalette(original);
  }

  // The same days give the same shades as the published SVG, light and dark;
  // every cell tells its date and figure; the legend shows the five shades.
  void theHeatmapIsThePublishedOnesWithALegendAndTooltips() {
    Harness h;
    QStringList rows;
    std::vector<int64_t> tokens(98, 0);
    for (int i = 0; i < 98; ++i) {
      tokens[i] = (i * 7919) % 13 == 0 ? 0 : int64_t(i) * 37'000 + 500;  // typical days, under a million
      if (tokens[i] > 0) rows << QString("%1=%2").arg(h.day(i - 97)).arg(tokens[i]);
    }
    h.usage(rows.join(','));
    QVERIFY(h.refreshed());
    const int64_t busiest = *std::max_element(tokens.begin(), tokens.end());
    const QPalette original = QApplication::palette();
    for (bool dark : {false, true}) {
      QPalette palette;
      palette.setColor(QPalette::Window, QColor(dark ? "#202124" : "#f6f6f6"));
      QApplication::setPalette(palette);
      MenuBarContentView panel(*h.model);
      panel.reload();
      std::set<QString> shades;
      for (int i = 0; i < 98; ++i) {
        const std::string_view svg = dark ? exporter::kDarkHeat.levels[exporter::heatLevel(tokens[i], busiest)]
                                          : exporter::heatColor(tokens[i], busiest);
        QCOMPARE(cellColor(panel, i).name(), QString::fromLatin1(svg.data(), qsizetype(svg.size())));
        shades.insert(cellColor(panel, i).name());
      }
      QCOMPARE(shades.size(), size_t{5});  // typical use still spans the whole scale
      QVERIFY(panel.findChild<HeatmapLegend*>("heatmapLegend")->isVisibleTo(&panel));
      const QImage legend = panel.findChild<HeatmapLegend*>("heatmapLegend")->grab().toImage();
      std::set<QString> legendShades;
      for (int x = 0; x < legend.width(); ++x) legendShades.insert(legend.pixelColor(x, legend.height() / 2).name());
      for (int level = 0; level <= 4; ++level) QVERIFY(legendShades.contains(heatLevelColor(level, dark).name()));
    }
    QApplication::setPalette(original);
    MenuBarContentView panel(*h.model);
    panel.reload();
    auto* grid = panel.findChild<HeatmapGrid*>("heatmapGrid");
    QCOMPARE(grid->toolTipAt(HeatmapGrid::cellRect(97).center().toPoint()),
             h.day(0) + QString::fromUtf8("：") + compactTokenString(tokens[97]));
    QCOMPARE(grid->toolTipAt(QPoint(16, 1)), QString());  // between cells
  }

  void aMissingExportOffersTheFolderSetting() {
    Harness h;
    QFile::remove(h.repo.filePath("docs/usage.json"));
    MenuBarContentView panel(*h.model);
    panel.show();
    QVERIFY(h.settle());
    auto* choose = panel.findChild<QPushButton*>("chooseFolder");
    QVERIFY(choose->isVisibleTo(&panel));
    QSignalSpy asked(h.model.get(), &MenuBarViewModel::settingsRequested);
    choose->click();
    QCOMPARE(asked.count(), 1);
    // Another failure, or none, offers nothing.
    h.usage("");
    h.children.answers.insert("report today --json", exitWith(1, {}, "broken\n"));
    QVERIFY(h.refreshed());
    QVERIFY(!choose->isVisibleTo(&panel));
    h.report({});
    QVERIFY(h.refreshed());
    QVERIFY(!choose->isVisibleTo(&panel));
  }

  void theHeatmapPageIsOfferedOnlyWhenSet() {
    Harness h;
    {
      MenuBarContentView panel(*h.model);
      auto* open = panel.findChild<QAction*>("openHeatmap");
      QVERIFY(open);
      QVERIFY(!open->isEnabled());
      QVERIFY(open->toolTip().contains("TallyglowProfileURL"));
    }
    h.info.values.insert("TallyglowProfileURL", "https://github.com/you");
    h.model = std::make_unique<MenuBarViewModel>(h.platform, TallyglowCLI::fromPlatform(h.platform));
    MenuBarContentView panel(*h.model);
    auto* open = panel.findChild<QAction*>("openHeatmap");
    QVERIFY(open->isEnabled());
    open->trigger();
    QCOMPARE(h.desktop.opened, QStringList{"https://github.com/you"});
  }
};

QTEST_MAIN(TestMenuPanel)
#include "tst_menu_panel.moc"
