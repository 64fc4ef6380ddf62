#pragma once
// The small drawings of the panel: the GitHub mark (the cat is a hole in a
// filled disc), the upload icon that lays a bold upward arrow over it, and
// the bar-chart, gear and power symbols.

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace menu {

// The mark's outline in a 16-unit design square, scaled to the shorter side
// of rect and centred in it; a rect with no width or height collapses it to
// the centre. One closed subpath: a move, 25 curves and lines, a close.
QPainterPath gitHubMarkPath(const QRectF& rect);

// The 18 x 18 upload icon: the mark in a 16 x 16 frame in markColor, a bold
// upward arrow over its centre in arrowColor.
void paintGitHubUploadIcon(QPainter& painter, const QRectF& frame, const QColor& markColor,
                           const QColor& arrowColor);
QIcon gitHubUploadIcon(const QColor& markColor, const QColor& arrowColor);

QIcon barChartIcon(const QColor& color);
// The tray item's name in the icon theme, installed with the program: a
// StatusNotifier host draws a symbolic icon in its bar's own text colour.
inline constexpr const char* kTraySymbolicIconName = "tallyglow-symbolic";
// The pictures of `pictures` under the theme name `name`, for a host that
// looks the name up and one that takes the pictures alike.
QIcon namedIcon(const QIcon& pictures, const QString& name);
QIcon gearIcon(const QColor& color);
QIcon powerIcon(const QColor& color);

}  // namespace menu
