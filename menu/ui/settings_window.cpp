#include "ui/settings_window.h"

#include <QEvent>

namespace menu {
namespace {

// Forgets the window when the user closes it; the next open builds anew.
class CloseWatcher final : public QObject {
 public:
  CloseWatcher(QWidget* window, std::function<void()> onClose) : QObject(window), m_onClose(std::move(onClose)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && m_onClose) std::exchange(m_onClose, nullptr)();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_onClose;
};

}  // namespace

SettingsWindow::SettingsWindow(Desktop& desktop, std::function<QWidget*()> build, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_build(std::move(build)) {}

SettingsWindow::~SettingsWindow() { delete m_window.data(); }

void SettingsWindow::open() {
  if (!m_window) {
    QWidget* window = m_build();
    window->setParent(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window->setWindowTitle(QString::fromUtf8("设置"));
    window->setFixedSize(kSize);
    centre(*window);
    QPointer<QWidget> closing(window);
    new CloseWatcher(window, [this, closing] {
      if (m_window == closing) m_window = nullptr;
      if (closing) closing->deleteLater();
    });
    m_window = window;
  }
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void SettingsWindow::centre(QWidget& window) const {
  const QList<Desktop::Screen> screens = m_desktop.screens();
  if (screens.isEmpty()) return;  // the toolkit places it
  const QPoint pointer = m_desktop.pointerPosition();
  Desktop::Screen chosen = screens.first();
  for (const Desktop::Screen& screen : screens) {
    if (screen.frame.contains(pointer)) {
      chosen = screen;
      break;
    }
  }
  const QRect& visible = chosen.visibleFrame;
  window.move(visible.x() + visible.width() / 2 - window.width() / 2,
              visible.y() + visible.height() / 2 - window.height() / 2);
}

}  // namespace menu
