#pragma once
// The one settings window. The view model asks for it (settingsRequested);
// this builds it the first time, raises it while it is open and builds a
// fresh one after the user closed it. It opens centred on the screen under
// the pointer, the primary one when the pointer is on none.
//
//   SettingsWindow settings(*platform.desktop, [&] { return new SettingsView(model); });
//   connect(&model, &MenuBarViewModel::settingsRequested, &settings, &SettingsWindow::open);

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

#include "platform/platform.h"

namespace menu {

class SettingsWindow final : public QObject {
  Q_OBJECT

 public:
  static constexpr QSize kSize{320, 420};

  SettingsWindow(Desktop& desktop, std::function<QWidget*()> build, QObject* parent = nullptr);
  ~SettingsWindow() override;

  void open();
  // The open window, or null.
  QWidget* window() const { return m_window; }

 private:
  void centre(QWidget& window) const;

  Desktop& m_desktop;
  std::function<QWidget*()> m_build;
  QPointer<QWidget> m_window;
};

}  // namespace menu
