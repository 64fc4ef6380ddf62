#include "ui/panel_style.h"

#include <QApplication>
#include <QEvent>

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

namespace {

// Calls back when the application's palette has changed.
class PaletteFollower final : public QObject {
 public:
  PaletteFollower(QObject& owner, std::function<void()> apply) : QObject(&owner), m_apply(std::move(apply)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) m_apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_apply;
};

}  // namespace

void setTextColor(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  widget.setPalette(palette);
}

void followPalette(QObject& owner, std::function<void()> apply) {
  apply();
  new PaletteFollower(owner, std::move(apply));
}

void setSecondaryColor(QLabel& label) {
  followPalette(label, [&label] { setTextColor(label, secondaryColor(QApplication::palette())); });
}

QFrame* divider() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  followPalette(*line, [line] {
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.12f);
    setTextColor(*line, color);
  });
  return line;
}

QToolButton* plainButton(const QString& name, const QIcon& icon, const QSize& iconSize) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(iconSize);
  button->setAutoRaise(true);
  // No frame, but one that shows where the keyboard is when Tab moves there.
  button->setStyleSheet(
      "QToolButton { border: 1px solid transparent; border-radius: 4px; background: transparent; padding: 1px; }"
      "QToolButton:focus { border-color: palette(highlight); }");
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace menu
