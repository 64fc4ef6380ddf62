#include "ui/tallyglow_menu_app.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "ui/brand_icons.h"
#include "ui/menu_bar_content_view.h"
#include "ui/panel_style.h"
#include "ui/settings_view.h"

namespace menu {
namespace {

// A close by clicking the tray item must not reopen the panel at once.
constexpr int kReopenGuardMs = 250;

// Hides the panel when it loses the pointer grab or the focus.
class PanelHider final : public QObject {
 public:
  PanelHider(QWidget* panel, QElapsedTimer& sinceHidden) : QObject(panel), m_sinceHidden(sinceHidden) {
    panel->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) m_sinceHidden.start();
    if (event->type() == QEvent::WindowDeactivate) static_cast<QWidget*>(watched)->hide();
    return QObject::eventFilter(watched, event);
  }

 private:
  QElapsedTimer& m_sinceHidden;
};

}  // namespace

TallyglowMenuApp::TallyglowMenuApp(Platform& platform, QObject* parent)
    : QObject(parent), m_model(platform, TallyglowCLI::fromPlatform(platform)) {
  m_model.setSettingsViewFactory([](MenuBarViewModel& model) { return new SettingsView(model); });
  m_panel = new MenuBarContentView(m_model);
  m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  m_panel->setWindowTitle("Tallyglow");
  new PanelHider(m_panel, m_sinceHidden);

  m_tray.setIcon(barChartIcon(QApplication::palette().color(QPalette::WindowText)));
  m_trayMenu.addAction(QString::fromUtf8("打开面板"), this, &TallyglowMenuApp::showPanel);
  m_trayMenu.addSeparator();
  m_trayMenu.addActions(m_panel->contextMenu()->actions());
  m_tray.setContextMenu(&m_trayMenu);
  connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
  });
  connect(&m_model, &MenuBarViewModel::changed, this, &TallyglowMenuApp::updateTitle);
  updateTitle();
}

TallyglowMenuApp::~TallyglowMenuApp() { delete m_panel; }

void TallyglowMenuApp::launch() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) return showTray();
  m_trayWaited.start();
  m_trayPoll.setInterval(kTrayPollMs);
  connect(&m_trayPoll, &QTimer::timeout, this, [this] {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      m_trayPoll.stop();
      showTray();
    } else if (m_trayWaited.elapsed() >= kTrayWaitMs) {
      m_trayPoll.stop();
      showWindowInstead();
    }
  });
  m_trayPoll.start();
}

void TallyglowMenuApp::showTray() {
  QApplication::setQuitOnLastWindowClosed(false);
  m_tray.show();
  dockCheck(3);
}

void TallyglowMenuApp::dockCheck(int attemptsLeft) {
  // A tray host that was still starting can miss the request to dock the
  // item; an undocked item has no real size, so ask again a few times.
  QTimer::singleShot(kDockCheckMs, this, [this, attemptsLeft] {
    if (m_tray.geometry().width() >= 8 || attemptsLeft == 0) return;
    m_tray.hide();
    m_tray.show();
    dockCheck(attemptsLeft - 1);
  });
}

void TallyglowMenuApp::showWindowInstead() {
  m_panel->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  QApplication::setQuitOnLastWindowClosed(true);
  m_panel->show();
}

void TallyglowMenuApp::updateTitle() {
  m_tray.setToolTip(m_model.menuTitle());
  m_panel->setAccessibleName(m_model.menuTitle());
}

void TallyglowMenuApp::togglePanel() {
  if (m_panel->isVisible()) return m_panel->hide();
  if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < kReopenGuardMs) return;
  showPanel();
}

void TallyglowMenuApp::showPanel() {
  m_panel->adjustSize();
  placePanel();
  m_panel->show();
  m_panel->activateWindow();
}

void TallyglowMenuApp::placePanel() {
  const QRect item = m_tray.geometry();
  const QPoint anchor = item.isValid() ? item.center() : QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize size = m_panel->size();
  // Below an item in the top half of the screen, above one in the bottom half.
  const int below = item.isValid() ? item.bottom() + 4 : anchor.y() + 4;
  const int above = (item.isValid() ? item.top() : anchor.y()) - size.height() - 4;
  int y = anchor.y() < area.center().y() ? below : above;
  int x = anchor.x() - size.width() / 2;
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
  m_panel->move(x, y);
}

}  // namespace menu
