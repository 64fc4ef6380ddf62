#include "ui/brand_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace menu {
namespace {

struct Curve {
  QPointF end, c1, c2;
};

// Elements 2 to 26 of the outline after the move to (8, 0.2): down the left
// of the circle, the cat from its left foot, arm, cheek, ears and head to
// its right foot, and up the right of the circle. Lines are curves whose
// control points are marked by a NaN.
constexpr double kLine = std::numeric_limits<double>::quiet_NaN();
const Curve kOutline[] = {
    {{0.6, 7.6}, {3.9, 0.2}, {0.6, 3.5}},
    {{5.6, 14.6}, {0.6, 10.9}, {2.7, 13.7}},
    {{6.1, 14.2}, {6.0, 14.7}, {6.1, 14.5}},
    {{6.1, 12.9}, {kLine, kLine}, {kLine, kLine}},
    {{3.7, 12.0}, {4.3, 13.2}, {3.8, 12.4}},
    {{2.9, 11.0}, {3.6, 11.8}, {3.2, 11.2}},
    {{2.9, 10.5}, {2.7, 10.8}, {2.3, 10.5}},
    {{4.0, 11.2}, {3.5, 10.5}, {3.9, 11.0}},
    {{6.2, 11.9}, {4.7, 12.4}, {5.8, 12.1}},
    {{6.7, 10.9}, {6.3, 11.4}, {6.5, 11.1}},
    {{3.3, 7.2}, {5.0, 10.7}, {3.3, 10.0}},
    {{4.1, 5.2}, {3.3, 6.4}, {3.6, 5.7}},
    {{4.9, 2.8}, {4.0, 5.0}, {3.8, 3.7}},
    {{6.9, 3.6}, {4.9, 2.8}, {5.6, 2.8}},
    {{8.0, 3.5}, {7.4, 3.5}, {7.7, 3.5}},
    {{9.1, 3.6}, {8.3, 3.5}, {8.6, 3.5}},
    {{11.1, 2.8}, {10.4, 2.8}, {11.1, 2.8}},
    {{11.9, 5.2}, {12.2, 3.7}, {12.0, 5.0}},
    {{12.7, 7.2}, {12.4, 5.7}, {12.7, 6.4}},
    {{9.3, 10.9}, {12.7, 10.0}, {11.0, 10.7}},
    {{9.9, 12.9}, {9.6, 11.1}, {9.9, 11.6}},
    {{9.9, 14.2}, {kLine, kLine}, {kLine, kLine}},
    {{10.4, 14.6}, {9.9, 14.5}, {10.1, 14.7}},
    {{15.4, 7.6}, {13.3, 13.7}, {15.4, 10.9}},
    {{8.0, 0.2}, {15.4, 3.5}, {12.1, 0.2}},
};

QIcon iconFrom(int size, const std::function<void(QPainter&)>& draw) {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(scale);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QPainterPath gitHubMarkPath(const QRectF& rect) {
  const double s = std::min(rect.width(), rect.height()) * 0.0625;
  const double ox = rect.center().x() - 8 * s;
  const double oy = rect.center().y() - 8 * s;
  const auto at = [&](QPointF p) { return QPointF(ox + p.x() * s, oy + p.y() * s); };
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.moveTo(at({8.0, 0.2}));
  for (const Curve& element : kOutline) {
    if (std::isnan(element.c1.x())) {
      path.lineTo(at(element.end));
    } else {
      path.cubicTo(at(element.c1), at(element.c2), at(element.end));
    }
  }
  path.closeSubpath();
  return path;
}

void paintGitHubUploadIcon(QPainter& painter, const QRectF& frame, const QColor& markColor,
                           const QColor& arrowColor) {
  const QRectF markFrame(frame.center() - QPointF(8, 8), QSizeF(16, 16));
  painter.fillPath(gitHubMarkPath(markFrame), markColor);
  // A bold upward arrow about 6.5 units tall over the centre of the mark.
  const QPointF c = frame.center();
  QPen pen(arrowColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.drawLine(QPointF(c.x(), c.y() + 3.0), QPointF(c.x(), c.y() - 3.0));
  painter.drawPolyline(QPolygonF{QPointF(c.x() - 2.4, c.y() - 0.6), QPointF(c.x(), c.y() - 3.0),
                                 QPointF(c.x() + 2.4, c.y() - 0.6)});
}

QIcon gitHubUploadIcon(const QColor& markColor, const QColor& arrowColor) {
  return iconFrom(18, [&](QPainter& p) { paintGitHubUploadIcon(p, QRectF(0, 0, 18, 18), markColor, arrowColor); });
}

QIcon barChartIcon(const QColor& color) {
  const auto draw = [&](QPainter& p) {
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 19), QPointF(19, 19));  // the axis
    const double heights[] = {6, 13, 9};
    for (int i = 0; i < 3; ++i) {
      p.fillRect(QRectF(5 + i * 5, 17 - heights[i], 3, heights[i]), color);
    }
  };
  QIcon icon = iconFrom(22, draw);
  // A StatusNotifier host is sent one picture per pixel size: 44 and 64 px
  // ones too, so that the item is sharp on a bar of twice or three times the
  // scale (pictures that differ only by their device ratio count as one).
  for (int pixels : {44, 64}) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 22.0, pixels / 22.0);
    draw(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

namespace {

// An icon that draws its own pictures and tells a theme name: QIcon keeps
// a name only for icons the theme draws, and Qt's StatusNotifier item sends
// the host whichever name the icon tells.
class NamedIconEngine : public QIconEngine {
 public:
  NamedIconEngine(QIcon pictures, QString name) : m_pictures(std::move(pictures)), m_name(std::move(name)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    m_pictures.paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return m_pictures.actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return m_pictures.pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return m_pictures.pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return m_pictures.availableSizes(mode, state);
  }
  QString iconName() override { return m_name; }
  bool isNull() override { return m_pictures.isNull(); }
  QString key() const override { return QStringLiteral("tallyglow-named"); }
  QIconEngine* clone() const override { return new NamedIconEngine(m_pictures, m_name); }

 private:
  QIcon m_pictures;
  QString m_name;
};

}  // namespace

QIcon namedIcon(const QIcon& pictures, const QString& name) { return QIcon(new NamedIconEngine(pictures, name)); }

QIcon gearIcon(const QColor& color) {
  return iconFrom(14, [&](QPainter& p) {
    p.translate(7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 8; ++i) {
      p.drawRoundedRect(QRectF(-1.1, -6.5, 2.2, 3), 0.6, 0.6);
      p.rotate(45);
    }
    p.setPen(QPen(color, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), 3.6, 3.6);
  });
}

QIcon powerIcon(const QColor& color) {
  return iconFrom(14, [&](QPainter& p) {
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    // The standard power symbol: a ring open at the top, the stem through the gap.
    p.drawArc(QRectF(2, 2.5, 10, 10), 120 * 16, 300 * 16);
    p.drawLine(QPointF(7, 1.2), QPointF(7, 7));
  });
}

}  // namespace menu
