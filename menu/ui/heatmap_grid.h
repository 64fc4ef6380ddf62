#pragma once
// The panel's 98-day heatmap: 7 rows by 14 columns of 15 px cells, 3 px
// apart. Day i = column * 7 + row, so the days run down each column and
// today is the bottom-right cell.

#include <QColor>
#include <QList>
#include <QWidget>

#include <array>

#include "state/figures.h"

namespace menu {

inline const std::array<QColor, 5> kLevelColors = {
    QColor::fromRgbF(0.84f, 0.87f, 0.90f), QColor::fromRgbF(0.75f, 0.85f, 0.93f),
    QColor::fromRgbF(0.52f, 0.71f, 0.87f), QColor::fromRgbF(0.24f, 0.51f, 0.76f),
    QColor::fromRgbF(0.05f, 0.32f, 0.62f)};

class HeatmapGrid final : public QWidget {
 public:
  static constexpr int kRows = 7;
  static constexpr int kColumns = 14;
  static constexpr int kCell = 15;
  static constexpr int kGap = 3;

  explicit HeatmapGrid(QWidget* parent = nullptr);
  void setDays(QList<HeatmapDay> days);

  // The cell rectangle of day index i, in widget coordinates.
  static QRectF cellRect(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<HeatmapDay> m_days;
};

}  // namespace menu
