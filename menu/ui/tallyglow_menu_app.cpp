#include "ui/tallyglow_menu_app.h"

#include <functional>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include "ui/brand_icons.h"
#include "ui/menu_bar_content_view.h"
#include "ui/panel_style.h"
#include "ui/settings_view.h"
#include "ui/settings_window.h"

namespace menu {
namespace {

// A close by clicking the tray item must not reopen the panel at once.
constexpr int kReopenGuardMs = 250;

// The symbolic icon goes with the program into the session's data folders,
// where a StatusNotifier host looks its name up; a name it cannot find
// would leave some hosts with an empty slot, so it is sent only when there.
bool symbolicIconInstalled() {
  const QString file = QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(kTraySymbolicIconName);
  return !QStandardPaths::locate(QStandardPaths::GenericDataLocation, file).isEmpty();
}

// Hides the popup panel when it loses the pointer grab or the focus, and
// places it again when it grows or shrinks while open (an error line comes
// or goes), so that it stays by the bar and off the item; the panel shown
// as an ordinary window stays until it is closed, where it is.
class PanelHider final : public QObject {
 public:
  PanelHider(QWidget* panel, QElapsedTimer& sinceHidden, std::function<void()> placeAgain)
      : QObject(panel), m_sinceHidden(sinceHidden), m_placeAgain(std::move(placeAgain)) {
    panel->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* panel = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Hide) m_sinceHidden.start();
    const bool popup = (panel->windowFlags() & Qt::WindowType_Mask) == Qt::Popup;
    if (popup && event->type() == QEvent::WindowDeactivate) panel->hide();
    if (popup && event->type() == QEvent::Resize && panel->isVisible()) m_placeAgain();
    return QObject::eventFilter(watched, event);
  }

 private:
  QElapsedTimer& m_sinceHidden;
  std::function<void()> m_placeAgain;
};

}  // namespace

TallyglowMenuApp::TallyglowMenuApp(Platform& platform, QObject* parent)
    : QObject(parent), m_model(platform, TallyglowCLI::fromPlatform(platform)), m_desktop(*platform.desktop) {
  m_settingsWindow = new SettingsWindow(*platform.desktop, [this] { return new SettingsView(m_model); }, this);
  connect(&m_model, &MenuBarViewModel::settingsRequested, m_settingsWindow, &SettingsWindow::open);
  m_panel = new MenuBarContentView(m_model);
  m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  m_panel->setWindowTitle("Tallyglow");
  new PanelHider(m_panel, m_sinceHidden, [this] { placePanel(m_placedBy); });

  // Drawn in the desktop's text colour, again when it changes (a dark panel).
  followPalette(*this, [this] { updateTrayIcon(); });
  m_trayMenu.addAction(QString::fromUtf8("打开面板"), this, &TallyglowMenuApp::showPanel);
  m_trayMenu.addSeparator();
  m_trayMenu.addActions(m_panel->contextMenu()->actions());
  m_trayMenu.setToolTipsVisible(true);
  connect(&m_trayMenu, &QMenu::aboutToShow, this, [this] { m_panel->offerCopyError(m_trayMenu); });
  m_tray.setContextMenu(&m_trayMenu);
  connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A double click arrives after its first click's toggle: it leaves the panel open.
    if (reason == QSystemTrayIcon::Trigger) togglePanel();
    if (reason == QSystemTrayIcon::DoubleClick) showPanel();
  });
  connect(&m_model, &MenuBarViewModel::syncFailed, this, [this](const QString& description) {
    if (m_tray.isVisible()) m_tray.showMessage(QString::fromUtf8("同步失败"), description, QSystemTrayIcon::Warning);
  });
  connect(&m_model, &MenuBarViewModel::changed, this, &TallyglowMenuApp::updateTitle);
  connect(&m_model, &MenuBarViewModel::lastUpdatedChanged, this, &TallyglowMenuApp::updateTitle);
  updateTitle();
}

TallyglowMenuApp::~TallyglowMenuApp() {
  // Both views read the view model, which goes before the children do.
  delete m_settingsWindow;
  delete m_panel;
}

QWidget* TallyglowMenuApp::settingsWindow() const { return m_settingsWindow->window(); }

void TallyglowMenuApp::launch() {
  // The tray item carries today's figure: refresh now, not when the panel is
  // first opened.
  m_model.start();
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
  // A StatusNotifier item never gets a size: asking again would only
  // register it again and again with the host.
  if (!m_desktop.statusNotifierTray()) dockCheck(3);
}

void TallyglowMenuApp::dockCheck(int attemptsLeft) {
  // A tray host that was still starting can miss the request to dock the
  // item; an undocked item has no real size, so ask again a few times.
  QTimer::singleShot(kDockCheckMs, this, [this, attemptsLeft] {
    if (m_tray.geometry().width() >= 8) return matchIconToBar();
    if (attemptsLeft == 0) return;
    m_tray.hide();
    m_tray.show();
    dockCheck(attemptsLeft - 1);
  });
}

void TallyglowMenuApp::showWindowInstead() {
  m_windowMode = true;
  m_panel->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  // Closing the settings window leaves the panel; closing the panel, the last window, quits.
  // (Made as a popup, the panel was told not to quit on close: it may now.)
  m_panel->setAttribute(Qt::WA_QuitOnClose, true);
  QApplication::setQuitOnLastWindowClosed(true);
  m_panel->show();
}

void TallyglowMenuApp::updateTrayIcon() {
  QIcon icon = barChartIcon(m_barColor ? trayIconColorOn(*m_barColor) : trayIconColor(QApplication::palette()));
  // A StatusNotifier host draws a symbolic name in its bar's text colour;
  // the pictures, in the palette's, serve a host that takes pictures only.
  if (m_desktop.statusNotifierTray() && symbolicIconInstalled()) icon = namedIcon(icon, kTraySymbolicIconName);
  m_tray.setIcon(icon);
}

void TallyglowMenuApp::matchIconToBar() {
  const QRect place = m_tray.geometry();
  QScreen* screen = QGuiApplication::screenAt(place.center());
  if (screen == nullptr) return;
  // The icon's top left corner is clear: the bar shows there.
  const QPoint corner = place.topLeft() - screen->geometry().topLeft() + QPoint(1, 1);
  const QImage seen = screen->grabWindow(0, corner.x(), corner.y(), 1, 1).toImage();
  if (seen.isNull()) return;
  m_barColor = seen.pixelColor(0, 0);
  updateTrayIcon();
}

void TallyglowMenuApp::updateTitle() {
  // The model changes every second (the countdown): a StatusNotifier item
  // would send its host a new tooltip each time, so only a new text is set.
  const QString tip = m_model.trayToolTip();
  if (tip != m_tray.toolTip()) m_tray.setToolTip(tip);
  m_panel->setAccessibleName(m_model.menuTitle());
}

void TallyglowMenuApp::togglePanel() {
  if (m_panel->isVisible()) return m_panel->hide();
  if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < kReopenGuardMs) return;
  showPanel();
}

void TallyglowMenuApp::showPanel() {
  if (m_windowMode) {
    m_panel->showNormal();
    m_panel->raise();
    m_panel->activateWindow();
    return;
  }
  m_panel->adjustSize();
  const QPoint pointer = QCursor::pos();
  QRect item = m_tray.geometry();
  if (!itemIsKnown(item)) {
    // A StatusNotifier item: its place is on the bar the click landed on.
    const std::optional<QRect> under = m_desktop.windowUnderPointer();
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (under && screen != nullptr) item = itemOnBar(*under, pointer, screen->geometry());
  }
  placePanel({item, pointer});
  m_panel->show();
  m_panel->activateWindow();
}

void TallyglowMenuApp::placePanel(const PanelAnchor& anchor) {
  // Kept, so that placing again after a resize keeps to the same item or pointer.
  m_placedBy = anchor;
  const QPoint pointer = anchor.pointer;
  const QRect item = anchor.item;
  QScreen* screen = QGuiApplication::screenAt(itemIsKnown(item) ? item.center() : pointer);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  m_panel->move(panelPosition(item, pointer, screen->availableGeometry(), m_panel->size()));
}

bool itemIsKnown(const QRect& item) {
  // StatusNotifier hosts do not tell where the item is: Qt then reports an
  // empty rectangle or one that is no tray item at all.
  return item.isValid() && item.width() >= 8 && item.height() >= 8 && item.width() <= 256 && item.height() <= 256;
}

QRect itemOnBar(const QRect& bar, const QPoint& pointer, const QRect& screen) {
  // A bar is thin, lies along an edge and holds the pointer; a window in the
  // middle of the screen (a click from elsewhere) is none.
  constexpr int kThickest = 128, kSlot = 8, kOff = 2;
  if (!bar.contains(pointer) || !screen.contains(pointer)) return {};
  const bool horizontal = bar.width() >= bar.height();
  const int thickness = horizontal ? bar.height() : bar.width();
  if (thickness < kSlot || thickness > kThickest) return {};
  const QRect on = bar.intersected(screen);
  if (horizontal) {
    if (std::abs(on.top() - screen.top()) > kOff && std::abs(on.bottom() - screen.bottom()) > kOff) return {};
    return {pointer.x() - kSlot / 2, on.top(), kSlot, on.height()};
  }
  if (std::abs(on.left() - screen.left()) > kOff && std::abs(on.right() - screen.right()) > kOff) return {};
  return {on.left(), pointer.y() - kSlot / 2, on.width(), kSlot};
}

QPoint panelPosition(const QRect& item, const QPoint& pointer, const QRect& area, const QSize& size) {
  const bool known = itemIsKnown(item);
  const QRect at = known ? item : QRect(pointer, QSize(1, 1));
  const QPoint anchor = at.center();
  // Which edge the bar is on: the nearer of top and bottom when the item is
  // by one of them, else the nearer of left and right when it is by one of
  // those (a side bar), else top or bottom by the half of the screen.
  constexpr int kByEdge = 48;
  const int fromTop = at.top() - area.top(), fromBottom = area.bottom() - at.bottom();
  const int fromLeft = at.left() - area.left(), fromRight = area.right() - at.right();
  const bool side = std::min(fromTop, fromBottom) > kByEdge && std::min(fromLeft, fromRight) <= kByEdge;
  int x = 0, y = 0;
  if (side) {
    // Beside the item, level with it, on the screen's side of the bar.
    x = fromLeft <= fromRight ? at.right() + 4 : at.left() - size.width() - 4;
    y = anchor.y() - size.height() / 2;
  } else {
    // Below an item on a top bar, above one on a bottom bar.
    x = anchor.x() - size.width() / 2;
    y = anchor.y() < area.center().y() ? at.bottom() + 4 : at.top() - size.height() - 4;
  }
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
  return {x, y};
}

QColor trayIconColorOn(const QColor& bar) {
  return bar.lightness() < 128 ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x20, 0x20, 0x20);
}

QColor trayIconColor(const QPalette& palette) {
  // The theme's text colour reads on its own panels: dark on light, light on dark.
  const QColor window = palette.color(QPalette::Window);
  const QColor text = palette.color(QPalette::WindowText);
  if (std::abs(window.lightness() - text.lightness()) >= 96) return text;
  return trayIconColorOn(window);
}

}  // namespace menu
