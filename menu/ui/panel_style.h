#pragma once
// Fonts, colours and small widgets shared by the panel and the settings window.

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QToolButton>

#include <functional>

namespace menu {

// The system font at a pixel size, falling back to a CJK font for the texts.
QFont systemFont(double pixelSize, QFont::Weight weight);

// Runs `apply` now, and again each time the desktop's colours change (a
// switch to a dark theme), for as long as `owner` lives.
void followPalette(QObject& owner, std::function<void()> apply);

// The dimmed text colour of the current appearance; a label in it follows
// the appearance's changes.
QColor secondaryColor(const QPalette& palette);
void setSecondaryColor(QLabel& label);

// Sets a widget's text colour, leaving its other colours to its parent.
void setTextColor(QWidget& widget, const QColor& color);

// A full-width separator line.
QFrame* divider();

// An image-only button with no border or background, but a visible focus.
QToolButton* plainButton(const QString& name, const QIcon& icon, const QSize& iconSize);

}  // namespace menu
