#include <QApplication>

#include "platform/platform.h"
#include "platform/termination_signals.h"
#include "ui/single_instance.h"
#include "ui/tallyglow_menu_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("TallyglowMenu");
  QApplication::setOrganizationName("Tallyglow");
  // The interface texts are Chinese: a CJK family with real weights (the
  // values are semibold, the header medium) first, then one without.
  QFont font = QApplication::font();
  font.setFamilies({"Noto Sans CJK SC", font.family(), "WenQuanYi Micro Hei"});
  QApplication::setFont(font);

  // A second start opens the first instance's panel instead of a second tray item.
  menu::SingleInstance instance(menu::SingleInstance::runtimeFolder());
  if (instance.handOver()) return 0;

  menu::quitOnTerminationSignals();
  menu::TallyglowMenuApp shell(menu::systemPlatform());
  QObject::connect(&instance, &menu::SingleInstance::activated, &shell, &menu::TallyglowMenuApp::showPanel);
  shell.launch();
  return QApplication::exec();
}
