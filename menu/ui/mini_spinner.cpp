#include "ui/mini_spinner.h"

#include <QPainter>

namespace menu {

MiniSpinner::MiniSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(12, 12);
  setObjectName("spinner");
  m_timer.setInterval(80);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void MiniSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = palette().color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(1.5, 1.5, 9, 9), -m_angle * 16, 270 * 16);
}

void MiniSpinner::showEvent(QShowEvent*) { m_timer.start(); }
void MiniSpinner::hideEvent(QHideEvent*) { m_timer.stop(); }

}  // namespace menu
