#pragma once
// A small indeterminate progress circle.

#include <QTimer>
#include <QWidget>

namespace menu {

class MiniSpinner final : public QWidget {
 public:
  explicit MiniSpinner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer m_timer;
  int m_angle = 0;
};

}  // namespace menu
