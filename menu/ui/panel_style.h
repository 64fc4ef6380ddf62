#pragma once
// Fonts, colours and small widgets shared by the panel and the settings window.

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QToolButton>

namespace menu {

// The system font at a pixel size, falling back to a CJK font for the texts.
QFont systemFont(double pixelSize, QFont::Weight weight);

// The dimmed text colour of the current appearance.
QColor secondaryColor(const QPalette& palette);
void setSecondaryColor(QLabel& label);

// A full-width separator line.
QFrame* divider();

// An image-only button with no border or background.
QToolButton* plainButton(const QString& name, const QIcon& icon, const QSize& iconSize);

}  // namespace menu
