#pragma once
// The panel's 98-day heatmap: 7 rows by 14 columns of 15 px cells, 3 px
// apart. Day i = column * 7 + row, so the days run down each column and
// today is the bottom-right cell. Cells are shaded by the published
// heatmap's scale (a share of the busiest day shown) in its light or dark
// colours, whichever the panel is; each tells its date and figure in a
// tooltip. Under it, the legend (少 ... 多).

#include <QColor>
#include <QList>
#include <QWidget>

#include "state/figures.h"

namespace menu {

// A level's colour (0 to 4) on a light or a dark panel: the SVG's own.
QColor heatLevelColor(int level, bool dark);
// Whether the panel's colours are dark.
bool darkPanel();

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
  // The level of day index i among the days shown.
  int levelAt(int index) const;
  // "2025-03-01：1.5K" for the cell under a point; empty off the cells.
  QString toolTipAt(const QPoint& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QList<HeatmapDay> m_days;
  int64_t m_busiest = 0;
};

// 少, the five colours, 多: what the shades mean.
class HeatmapLegend final : public QWidget {
 public:
  explicit HeatmapLegend(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace menu
