#include "ui/menu_bar_content_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/menu_bar_view_model.h"
#include "ui/brand_icons.h"
#include "ui/heatmap_grid.h"
#include "ui/mini_spinner.h"
#include "ui/panel_style.h"

namespace menu {
namespace {

// A flat button that reads as a link, on a row of its own, hidden until needed.
QPushButton* linkButton(QVBoxLayout* stack, const char* name, const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setVisible(false);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(12, 0, 12, 8);
  row->addWidget(button);
  row->addStretch();
  stack->addLayout(row);
  return button;
}

}  // namespace

MenuBarContentView::MenuBarContentView(MenuBarViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_contextMenu(this) {
  setObjectName("menuPanel");
  setFixedWidth(300);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QLabel("TALLYGLOW");
  header->setObjectName("header");
  header->setFont(systemFont(15, QFont::Medium));
  setSecondaryColor(*header);
  header->setContentsMargins(16, 16, 16, 14);
  stack->addWidget(header);
  stack->addWidget(divider());
  // Today's figure is this machine's report; the week and the heatmap come
  // from usage.json, which holds every machine's.
  stack->addWidget(statRow(QString::fromUtf8("今日用量（本机）"), "todayValue", 20));
  m_todayCost = new QLabel();
  m_todayCost->setObjectName("todayCost");
  m_todayCost->setFont(systemFont(11, QFont::Normal));
  m_todayCost->setAlignment(Qt::AlignRight);
  m_todayCost->setContentsMargins(16, 0, 16, 10);
  setSecondaryColor(*m_todayCost);
  m_todayCost->setVisible(false);
  stack->addWidget(m_todayCost);
  stack->addWidget(divider());
  stack->addWidget(statRow(QString::fromUtf8("本周合计"), "weekValue", 20));

  m_grid = new HeatmapGrid();
  auto* gridRow = new QHBoxLayout();
  gridRow->setContentsMargins(0, 16, 0, 14);
  gridRow->addStretch();
  gridRow->addWidget(m_grid);
  gridRow->addStretch();
  stack->addLayout(gridRow);
  auto* legendRow = new QHBoxLayout();
  legendRow->setContentsMargins(0, 0, 30, 12);
  legendRow->addStretch();
  legendRow->addWidget(new HeatmapLegend());
  stack->addLayout(legendRow);
  stack->addWidget(errorLine());
  m_folderHint = linkButton(stack, "chooseFolder", QString::fromUtf8("选择仓库目录…"));
  connect(m_folderHint, &QPushButton::clicked, &m_model, &MenuBarViewModel::openSettings);
  m_runningLong = linkButton(stack, "cancelRunning", QString());
  m_runningLong->setToolTip(QString::fromUtf8("结束正在运行的 tallyglow 命令"));
  connect(m_runningLong, &QPushButton::clicked, &m_model, &MenuBarViewModel::cancelRunning);
  stack->addWidget(divider());
  stack->addWidget(bottomBar());

  // 300 wide; the height follows the content.
  setFixedHeight(stack->sizeHint().height());

  buildContextMenu();
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { showContextMenu(mapToGlobal(at)); });
  connect(&m_model, &MenuBarViewModel::changed, this, &MenuBarContentView::reload);
  reload();
}

QWidget* MenuBarContentView::statRow(const QString& label, const QString& valueName, double valueSize,
                                     bool valueBold) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 14, 16, 14);
  auto* labelText = new QLabel(label);
  labelText->setFont(systemFont(13, QFont::Normal));
  auto* value = new QLabel();
  value->setObjectName(valueName);
  value->setFont(systemFont(valueSize, valueBold ? QFont::DemiBold : QFont::Normal));
  layout->addWidget(labelText);
  layout->addStretch();
  layout->addWidget(value);
  return row;
}

QWidget* MenuBarContentView::errorLine() {
  // The last failure, one line; the whole text in its tooltip and in the
  // context menu's copy action. Hidden while there is none.
  m_error = new QLabel();
  m_error->setObjectName("errorLine");
  m_error->setFont(systemFont(11, QFont::Normal));
  m_error->setContentsMargins(16, 0, 16, 10);
  // Red that reads on the panel: the dark red is 5.6:1 on white, the light
  // one over 7:1 on a dark panel.
  followPalette(*m_error, [label = m_error] {
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    setTextColor(*label, dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xc6, 0x28, 0x28));
  });
  m_error->setVisible(false);
  return m_error;
}

QWidget* MenuBarContentView::bottomBar() {
  auto* bar = new QWidget();
  auto* layers = new QGridLayout(bar);
  layers->setContentsMargins(16, 12, 16, 12);

  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  auto* settings = plainButton("settingsButton", QIcon(), QSize(14, 14));
  settings->setToolTip(QString::fromUtf8("设置"));
  settings->setAccessibleName(QString::fromUtf8("设置"));
  connect(settings, &QToolButton::clicked, &m_model, &MenuBarViewModel::openSettings);
  auto* sync = plainButton("syncButton", QIcon(), QSize(18, 18));
  sync->setToolTip(QString::fromUtf8("同步到 GitHub"));
  connect(sync, &QToolButton::clicked, &m_model, &MenuBarViewModel::syncNow);
  m_spinner = new MiniSpinner();
  auto* quit = plainButton("quitButton", QIcon(), QSize(14, 14));
  quit->setToolTip(QString::fromUtf8("退出"));
  quit->setAccessibleName(QString::fromUtf8("退出"));
  connect(quit, &QToolButton::clicked, &m_model, &MenuBarViewModel::quit);
  // The icons are drawn in the text colours, again when the theme changes.
  followPalette(*bar, [settings, sync, quit] {
    const QPalette palette = QApplication::palette();
    const QColor secondary = secondaryColor(palette);
    settings->setIcon(gearIcon(secondary));
    sync->setIcon(gitHubUploadIcon(secondary, palette.color(QPalette::WindowText)));
    quit->setIcon(powerIcon(secondary));
  });
  row->addWidget(settings);
  row->addWidget(sync);
  row->addStretch();
  row->addWidget(m_spinner);
  row->addWidget(quit);

  auto* countdown = new QLabel();
  countdown->setObjectName("countdown");
  countdown->setFont(systemFont(11, QFont::Normal));
  setSecondaryColor(*countdown);
  countdown->setAlignment(Qt::AlignCenter);
  countdown->setAttribute(Qt::WA_TransparentForMouseEvents);

  layers->addLayout(row, 0, 0);
  layers->addWidget(countdown, 0, 0, Qt::AlignCenter);
  return bar;
}

void MenuBarContentView::buildContextMenu() {
  m_contextMenu.setObjectName("panelMenu");
  m_contextMenu.addAction(QString::fromUtf8("刷新"), &m_model, &MenuBarViewModel::refresh);
  m_contextMenu.addAction(QString::fromUtf8("同步"), &m_model, &MenuBarViewModel::syncNow);
  m_contextMenu.addSeparator();
  m_scheduleAction = m_contextMenu.addAction(QString::fromUtf8("每日自动同步到 GitHub"));
  m_scheduleAction->setCheckable(true);
  connect(m_scheduleAction, &QAction::triggered, this,
          [this] { m_model.setScheduleEnabled(!m_model.scheduleInstalled()); });
  m_contextMenu.addSeparator();
  m_contextMenu.addAction(QString::fromUtf8("设置..."), &m_model, &MenuBarViewModel::openSettings);
  QAction* heatmap = m_contextMenu.addAction(QString::fromUtf8("查看热力图"), &m_model, &MenuBarViewModel::openHeatmap);
  heatmap->setObjectName("openHeatmap");
  // Without a page address there is nothing to open: say why.
  heatmap->setEnabled(m_model.canOpenHeatmap());
  if (!heatmap->isEnabled()) {
    heatmap->setToolTip(QString::fromUtf8("未设置热力图页面：在 TallyglowMenu.info 中设置 TallyglowProfileURL"));
  }
  m_contextMenu.setToolTipsVisible(true);
  m_contextMenu.addAction(QString::fromUtf8("退出"), &m_model, &MenuBarViewModel::quit);
  m_copyErrorAction = new QAction(QString::fromUtf8("复制错误信息"), this);
  m_copyErrorAction->setObjectName("copyError");
  connect(m_copyErrorAction, &QAction::triggered, this, [this] {
    if (auto error = m_model.lastError()) QGuiApplication::clipboard()->setText(*error);
  });
}

void MenuBarContentView::offerCopyError(QMenu& menu) {
  // Copying is offered while an error is shown.
  menu.removeAction(m_copyErrorAction);
  if (m_model.lastError()) menu.addAction(m_copyErrorAction);
}

void MenuBarContentView::showContextMenu(const QPoint& at) {
  offerCopyError(m_contextMenu);
  m_contextMenu.popup(at);
}

void MenuBarContentView::reload() {
  findChild<QLabel*>("todayValue")->setText(m_model.todaySummary());
  const auto cost = m_model.todayCostSummary();
  m_todayCost->setVisible(cost.has_value());
  m_todayCost->setText(cost.value_or(QString()));
  findChild<QLabel*>("weekValue")->setText(m_model.weeklySummary());
  m_grid->setDays(m_model.heatmapDays());
  findChild<QToolButton*>("syncButton")->setEnabled(!m_model.isRefreshing());
  m_spinner->setVisible(m_model.isRefreshing());
  auto* countdown = findChild<QLabel*>("countdown");
  const auto next = m_model.nextSyncSummary();
  countdown->setVisible(next.has_value());
  countdown->setText(next.value_or(QString()));
  m_scheduleAction->setChecked(m_model.scheduleInstalled());
  reloadError();
  reloadRunningLong();
}

void MenuBarContentView::reloadRunningLong() {
  const auto running = m_model.runningLongSummary();
  const bool wasVisible = m_runningLong->isVisibleTo(this);
  m_runningLong->setText(running.value_or(QString()));
  m_runningLong->setVisible(running.has_value());
  if (wasVisible != running.has_value()) setFixedHeight(layout()->sizeHint().height());
}

void MenuBarContentView::reloadError() {
  const auto error = m_model.lastError();
  const bool wasVisible = m_error->isVisibleTo(this);
  if (error) {
    const QString line = QString(*error).replace('\n', ' ');
    const int width = 300 - m_error->contentsMargins().left() - m_error->contentsMargins().right();
    m_error->setText(QFontMetrics(m_error->font()).elidedText(line, Qt::ElideMiddle, width));
    m_error->setToolTip(*error);
  }
  const bool hintWasVisible = m_folderHint->isVisibleTo(this);
  m_error->setVisible(error.has_value());
  m_folderHint->setVisible(error.has_value() && m_model.errorNeedsFolder());
  if (wasVisible != error.has_value() || hintWasVisible != m_folderHint->isVisibleTo(this)) {
    setFixedHeight(layout()->sizeHint().height());
  }
}

void MenuBarContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_model.start();  // only the first call has an effect
}

}  // namespace menu
