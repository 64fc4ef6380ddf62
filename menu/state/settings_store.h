#pragma once
// The persisted preferences of the menu application. Values live in the
// preference store; an absent key reads as its default and reading never
// writes the default back.

#include <QObject>

#include <cstdint>

#include "platform/platform.h"

namespace menu {

class SettingsStore : public QObject {
  Q_OBJECT

 public:
  SettingsStore(Preferences& preferences, LoginItem& loginItem, QObject* parent = nullptr);

  int64_t refreshInterval() const;  // seconds between refreshes, default 120
  void setRefreshInterval(int64_t seconds);
  // Whether the app starts at login: the login item's real state.
  bool launchAtLogin() const;
  int64_t syncInterval() const;  // seconds between scheduled syncs, default 86400
  void setSyncInterval(int64_t seconds);
  double syncScheduledAt() const;  // seconds since 1970 of the last install, 0 for none
  void setSyncScheduledAt(double seconds);

  // The project and profile repository folders this user chose; nullopt
  // where none was chosen (TallyglowMenu.info's, or none, then). An empty
  // folder clears the choice.
  std::optional<QString> repoDir() const;
  void setRepoDir(const QString& folder);
  std::optional<QString> profileRepoDir() const;
  void setProfileRepoDir(const QString& folder);

  // Whether the panel shows today's cost at list prices, default false.
  bool showTodayCost() const;
  void setShowTodayCost(bool shown);

  // Registers or unregisters the login item; what refused it, if it was.
  std::optional<QString> updateLaunchAtLogin(bool enabled);

 private:
  Preferences& m_preferences;
  LoginItem& m_loginItem;
};

}  // namespace menu
