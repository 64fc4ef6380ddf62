#include "platform/linux/linux_platform.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/info_file.h"

namespace menu::linux_platform {

InfoFileAppInfo::InfoFileAppInfo(QString resourcesDir) : m_dir(std::move(resourcesDir)) {
  QFile file(QDir(m_dir).filePath(kInfoFileName));
  if (file.open(QIODevice::ReadOnly)) m_values = parseInfoFile(file.readAll());
}

std::optional<QString> InfoFileAppInfo::infoValue(const QString& key) const {
  const auto found = m_values.constFind(key);
  if (found == m_values.constEnd()) return std::nullopt;
  return *found;
}

bool LocalFileSystem::isExecutableFile(const QString& path) const {
  const QFileInfo info(path);
  return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString LocalFileSystem::currentDirectory() const { return QDir::currentPath(); }

SettingsPreferences::SettingsPreferences()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Tallyglow",
                                             "TallyglowMenu")) {}

SettingsPreferences::SettingsPreferences(const QString& iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::optional<QVariant> SettingsPreferences::value(const QString& key) const {
  if (!m_settings->contains(key)) return std::nullopt;
  return m_settings->value(key);
}

void SettingsPreferences::setValue(const QString& key, const QVariant& value) {
  m_settings->setValue(key, value);
  m_settings->sync();
}

QString desktopExecValue(const QString& program) {
  // Quote the argument (escaping ", `, $ and \), then escape backslashes again
  // for the string level of the file, and percent signs for field codes.
  QString quoted = "\"";
  for (QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  quoted.replace("\\", "\\\\");
  quoted.replace("%", "%%");
  return quoted;
}

QString XdgAutostart::entryPath() const {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + "/.config";
  return config + "/autostart/tallyglow-menu.desktop";
}

std::optional<QString> XdgAutostart::registerItem() {
  const QString path = entryPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return QString("cannot create %1").arg(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
  const QString entry = "[Desktop Entry]\nType=Application\nName=Tallyglow\nComment=Token usage in the tray\n"
                        "Exec=" + desktopExecValue(m_executable) + "\nIcon=tallyglow\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  if (file.write(entry.toUtf8()) < 0 || !file.flush()) return file.errorString();
  return std::nullopt;
}

bool XdgAutostart::isRegistered() const { return QFileInfo(entryPath()).isFile(); }

std::optional<QString> XdgAutostart::unregisterItem() {
  QFile file(entryPath());
  if (!file.exists()) return std::nullopt;
  if (!file.remove()) return file.errorString();
  return std::nullopt;
}

QPoint QtDesktop::pointerPosition() const { return QCursor::pos(); }

QList<Desktop::Screen> QtDesktop::screens() const {
  QList<Screen> list;
  for (QScreen* screen : QGuiApplication::screens()) list.append({screen->geometry(), screen->availableGeometry()});
  return list;
}

bool QtDesktop::openUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

void QtDesktop::quit() { QCoreApplication::quit(); }

// Qt's tray item speaks StatusNotifier when a watcher is on the session bus.
bool QtDesktop::statusNotifierTray() const {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() != nullptr &&
         bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
}

// Asked of the X server: without a window manager no work area leaves the
// bars out, and a StatusNotifier host tells its items nothing of where they
// are, so the bar is found as the window the click landed on.
std::optional<QRect> QtDesktop::windowUnderPointer() const {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (root == nullptr) return std::nullopt;
  const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root->root), nullptr), &std::free);
  if (!pointer || !pointer->same_screen || pointer->child == XCB_NONE) return std::nullopt;
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, pointer->child), nullptr), &std::free);
  if (!geometry) return std::nullopt;
  // The server counts device pixels; Qt places windows in its own.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  return QRect(qRound(geometry->x / ratio), qRound(geometry->y / ratio), qRound(geometry->width / ratio),
               qRound(geometry->height / ratio));
}

double BootClock::now() const { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace menu::linux_platform

namespace menu {

Platform& systemPlatform() {
  using namespace linux_platform;
  static InfoFileAppInfo appInfo(QCoreApplication::applicationDirPath());
  static LocalFileSystem fileSystem;
  static SettingsPreferences preferences;
  static XdgAutostart loginItem(QCoreApplication::applicationFilePath());
  static BootClock clock;
  static QtDesktop desktop;
  static Platform platform{&appInfo, &fileSystem, &preferences, &loginItem,
                           &clock,    &desktop,    launchChildProcess, cancelChildProcesses};
  return platform;
}

}  // namespace menu
