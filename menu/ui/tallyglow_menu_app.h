#pragma once
// The application shell: one view model for the app's lifetime, a tray item
// with a bar-chart icon whose tooltip carries today's figure, and the panel
// it opens. Where the desktop has no tray, the shell waits about a minute for
// one to appear (the app may start at login before the panel does), then
// shows the panel as an ordinary small window so the app is never invisible.

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include "state/menu_bar_view_model.h"

namespace menu {

class MenuBarContentView;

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

  void togglePanel();
  void showPanel();

 private:
  void showTray();
  void dockCheck(int attemptsLeft);
  void showWindowInstead();
  void updateTitle();
  void placePanel();

  MenuBarViewModel m_model;
  MenuBarContentView* m_panel = nullptr;
  QSystemTrayIcon m_tray;
  QMenu m_trayMenu;
  QTimer m_trayPoll;
  QElapsedTimer m_trayWaited;
  QElapsedTimer m_sinceHidden;
};

}  // namespace menu
