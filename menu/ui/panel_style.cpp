#include "ui/panel_style.h"

namespace menu {

QFont systemFont(double pixelSize, QFont::Weight weight) {
  QFont font;
  // A CJK family with real weights first; WenQuanYi has a regular face only.
  font.setFamilies({"Noto Sans CJK SC", font.family(), "WenQuanYi Micro Hei"});
  font.setPixelSize(qRound(pixelSize));
  font.setWeight(weight);
  return font;
}

QColor secondaryColor(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.55f);
  return color;
}

void setSecondaryColor(QLabel& label) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, secondaryColor(palette));
  label.setPalette(palette);
}

QFrame* divider() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.12f);
  palette.setColor(QPalette::WindowText, color);
  line->setPalette(palette);
  return line;
}

QToolButton* plainButton(const QString& name, const QIcon& icon, const QSize& iconSize) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(iconSize);
  button->setAutoRaise(true);
  button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 2px; }");
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace menu
