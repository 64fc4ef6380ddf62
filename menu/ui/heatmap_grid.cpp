#include "ui/heatmap_grid.h"

#include <QPainter>
#include <QPainterPath>

namespace menu {

HeatmapGrid::HeatmapGrid(QWidget* parent) : QWidget(parent) {
  setFixedSize(kColumns * kCell + (kColumns - 1) * kGap, kRows * kCell + (kRows - 1) * kGap);
  setObjectName("heatmapGrid");
}

void HeatmapGrid::setDays(QList<HeatmapDay> days) {
  m_days = std::move(days);
  update();
}

QRectF HeatmapGrid::cellRect(int index) {
  const int column = index / kRows;
  const int row = index % kRows;
  return QRectF(column * (kCell + kGap), row * (kCell + kGap), kCell, kCell);
}

void HeatmapGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPen border(QColor(0, 0, 0, qRound(255 * 0.05)), 0.5);
  for (int i = 0; i < kRows * kColumns; ++i) {
    const int level = i < m_days.size() ? std::min(m_days[i].level(), 4) : 0;
    QPainterPath cell;
    cell.addRoundedRect(cellRect(i), 2, 2);
    painter.fillPath(cell, kLevelColors[static_cast<size_t>(level)]);
    painter.strokePath(cell, border);
  }
}

}  // namespace menu
