#pragma once
// The Linux services of the menu application.

#include <QSettings>

#include "platform/platform.h"

namespace menu::linux_platform {

// Information values from TallyglowMenu.info in the directory of the executable.
class InfoFileAppInfo final : public AppInfo {
 public:
  explicit InfoFileAppInfo(QString resourcesDir);
  std::optional<QString> resourcesDir() const override { return m_dir; }
  std::optional<QString> infoValue(const QString& key) const override;

 private:
  QString m_dir;
  QHash<QString, QString> m_values;
};

class LocalFileSystem final : public FileSystem {
 public:
  bool isExecutableFile(const QString& path) const override;
  QString currentDirectory() const override;
};

// QSettings in its native store (~/.config/Tallyglow/TallyglowMenu.conf), or a given file.
class SettingsPreferences final : public Preferences {
 public:
  SettingsPreferences();
  explicit SettingsPreferences(const QString& iniPath);
  std::optional<QVariant> value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;

 private:
  std::unique_ptr<QSettings> m_settings;
};

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/tallyglow-menu.desktop.
class XdgAutostart final : public LoginItem {
 public:
  explicit XdgAutostart(QString executable) : m_executable(std::move(executable)) {}
  std::optional<QString> registerItem() override;
  std::optional<QString> unregisterItem() override;
  bool isRegistered() const override;
  QString entryPath() const;

 private:
  QString m_executable;
};

// Waits on CLOCK_BOOTTIME through a timerfd, which keeps counting in suspend.
class BootClock final : public Clock {
 public:
  double now() const override;
  std::unique_ptr<Wait> wait(double seconds, std::function<void()> done) override;
};

class QtDesktop final : public Desktop {
 public:
  QPoint pointerPosition() const override;
  QList<Screen> screens() const override;
  bool openUrl(const QString& url) override;
  void quit() override;
  bool statusNotifierTray() const override;
  std::optional<QRect> windowUnderPointer() const override;
};

// The Exec= value of a desktop entry that runs exactly this program.
QString desktopExecValue(const QString& program);

}  // namespace menu::linux_platform
