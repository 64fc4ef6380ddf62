#pragma once
// The application shell: one view model for the app's lifetime, a tray item
// with a bar-chart icon whose tooltip carries today's figure, and the panel
// it opens. Where the desktop has no tray, the shell waits about a minute for
// one to appear (the app may start at login before the panel does), then
// shows the panel as an ordinary small window so the app is never invisible.

#include <QColor>
#include <QElapsedTimer>
#include <QPalette>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "state/menu_bar_view_model.h"

namespace menu {

class MenuBarContentView;
class SettingsWindow;

class TallyglowMenuApp final : public QObject {
  Q_OBJECT

 public:
  // How long to wait for a tray, and how often to look.
  static constexpr int kTrayWaitMs = 60'000;
  static constexpr int kTrayPollMs = 2'000;
  static constexpr int kDockCheckMs = 3'000;

  explicit TallyglowMenuApp(Platform& platform, QObject* parent = nullptr);
  ~TallyglowMenuApp() override;

  void launch();

  MenuBarViewModel& viewModel() { return m_model; }
  MenuBarContentView& panel() { return *m_panel; }
  // The open settings window, or null.
  QWidget* settingsWindow() const;

  void togglePanel();
  void showPanel();
  // No tray after the wait: the panel as an ordinary window.
  void showWindowInstead();
  QSystemTrayIcon& trayIcon() { return m_tray; }

 private:
  void showTray();
  void dockCheck(int attemptsLeft);
  void updateTitle();
  void updateTrayIcon();
  // An XEmbed tray shows its bar through the icon's clear corner: the icon
  // takes the colour that reads on it, whatever the application's palette.
  void matchIconToBar();
  // Where the panel was opened from: the item, and the pointer at that moment.
  struct PanelAnchor {
    QRect item;
    QPoint pointer;
  };
  void placePanel(const PanelAnchor& anchor);

  MenuBarViewModel m_model;
  Desktop& m_desktop;
  MenuBarContentView* m_panel = nullptr;
  SettingsWindow* m_settingsWindow = nullptr;
  QSystemTrayIcon m_tray;
  std::optional<QColor> m_barColor;  // the XEmbed tray's, once seen
  QMenu m_trayMenu;
  QTimer m_trayPoll;
  QElapsedTimer m_trayWaited;
  QElapsedTimer m_sinceHidden;
  PanelAnchor m_placedBy;
  bool m_windowMode = false;
};

// Whether a tray item's reported geometry is where the item really is.
bool itemIsKnown(const QRect& item);

// Where on `bar` the pointer's item is, when `bar` (the window under the
// pointer) lies along an edge of `screen` as a bar does: a slot across the
// bar at the pointer, so that the panel opens off the bar. Else empty.
QRect itemOnBar(const QRect& bar, const QPoint& pointer, const QRect& screen);

// Where the panel of `size` goes: by the item when its place is known, else
// by the pointer; always within the screen's available area.
QPoint panelPosition(const QRect& item, const QPoint& pointer, const QRect& area, const QSize& size);

// The tray icon's colour for a palette: its text colour when that stands
// out from its window colour, else a light or dark grey by the window colour.
QColor trayIconColor(const QPalette& palette);
// The icon's colour on a bar of this colour: light on dark, dark on light.
QColor trayIconColorOn(const QColor& bar);

}  // namespace menu
