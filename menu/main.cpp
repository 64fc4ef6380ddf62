#include <QApplication>

#include "platform/platform.h"
#include "ui/tallyglow_menu_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("TallyglowMenu");
  QApplication::setApplicationDisplayName("Tallyglow");
  QApplication::setOrganizationName("Tallyglow");
  // The interface texts are Chinese: make sure a CJK font backs the system font.
  QFont font = QApplication::font();
  font.setFamilies({font.family(), "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
  QApplication::setFont(font);

  menu::TallyglowMenuApp shell(menu::systemPlatform());
  shell.launch();
  return QApplication::exec();
}
