#include "ui/heatmap_grid.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "tallyglow/export/heat_scale.h"
#include "ui/panel_style.h"

namespace menu {
namespace {

constexpr int kLegendCell = 10;
constexpr int kLegendGap = 3;

void paintCell(QPainter& painter, const QRectF& rect, const QColor& fill) {
  QPainterPath cell;
  cell.addRoundedRect(rect, 2, 2);
  painter.fillPath(cell, fill);
  painter.strokePath(cell, QPen(QColor(0, 0, 0, qRound(255 * 0.05)), 0.5));
}

}  // namespace

QColor heatLevelColor(int level, bool dark) {
  const auto& palette = dark ? exporter::kDarkHeat : exporter::kLightHeat;
  const std::string_view name = palette.levels[static_cast<size_t>(std::clamp(level, 0, 4))];
  return QColor(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

bool darkPanel() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

HeatmapGrid::HeatmapGrid(QWidget* parent) : QWidget(parent) {
  setFixedSize(kColumns * kCell + (kColumns - 1) * kGap, kRows * kCell + (kRows - 1) * kGap);
  setObjectName("heatmapGrid");
  followPalette(*this, [this] { update(); });
}

void HeatmapGrid::setDays(QList<HeatmapDay> days) {
  m_days = std::move(days);
  m_busiest = 0;
  for (const HeatmapDay& day : m_days) m_busiest = std::max(m_busiest, day.tokens);
  update();
}

QRectF HeatmapGrid::cellRect(int index) {
  const int column = index / kRows;
  const int row = index % kRows;
  return QRectF(column * (kCell + kGap), row * (kCell + kGap), kCell, kCell);
}

int HeatmapGrid::levelAt(int index) const {
  if (index < 0 || index >= m_days.size()) return 0;
  return exporter::heatLevel(m_days[index].tokens, m_busiest);
}

QString HeatmapGrid::toolTipAt(const QPoint& point) const {
  for (int i = 0; i < m_days.size() && i < kRows * kColumns; ++i) {
    if (cellRect(i).contains(point)) {
      return QString::fromUtf8("%1：%2").arg(m_days[i].date, compactTokenString(m_days[i].tokens));
    }
  }
  return {};
}

void HeatmapGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = darkPanel();
  for (int i = 0; i < kRows * kColumns; ++i) paintCell(painter, cellRect(i), heatLevelColor(levelAt(i), dark));
}

bool HeatmapGrid::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this, cellRect(0).toRect());
    }
    return true;
  }
  return QWidget::event(event);
}

HeatmapLegend::HeatmapLegend(QWidget* parent) : QWidget(parent) {
  setObjectName("heatmapLegend");
  setFont(systemFont(10, QFont::Normal));
  const QFontMetrics metrics(font());
  const int words = metrics.horizontalAdvance(QString::fromUtf8("少")) + metrics.horizontalAdvance(QString::fromUtf8("多"));
  setFixedSize(words + 5 * kLegendCell + 4 * kLegendGap + 2 * 6, std::max(kLegendCell, metrics.height()));
  followPalette(*this, [this] { update(); });
}

void HeatmapLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(secondaryColor(QApplication::palette()));
  const QFontMetrics metrics(font());
  const QString less = QString::fromUtf8("少");
  painter.drawText(QRect(0, 0, metrics.horizontalAdvance(less), height()), Qt::AlignVCenter, less);
  int x = metrics.horizontalAdvance(less) + 6;
  const bool dark = darkPanel();
  for (int level = 0; level <= 4; ++level) {
    paintCell(painter, QRectF(x, (height() - kLegendCell) / 2.0, kLegendCell, kLegendCell), heatLevelColor(level, dark));
    x += kLegendCell + kLegendGap;
  }
  painter.drawText(QRect(x - kLegendGap + 6, 0, width(), height()), Qt::AlignVCenter, QString::fromUtf8("多"));
}

}  // namespace menu
