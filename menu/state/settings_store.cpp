#include "state/settings_store.h"

namespace menu {
namespace {

// A stored value of another type reads as the default.
template <typename T>
T read(const Preferences& preferences, const char* key, T fallback) {
  const auto stored = preferences.value(key);
  if (!stored || !stored->canConvert<T>()) return fallback;
  bool ok = true;
  T value{};
  if constexpr (std::is_same_v<T, bool>) {
    const QString text = stored->toString().toLower();
    if (text != "true" && text != "false" && text != "1" && text != "0") return fallback;
    value = stored->toBool();
  } else if constexpr (std::is_same_v<T, double>) {
    value = stored->toDouble(&ok);
  } else {
    value = stored->toLongLong(&ok);
  }
  return ok ? value : fallback;
}

}  // namespace

SettingsStore::SettingsStore(Preferences& preferences, LoginItem& loginItem, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_loginItem(loginItem) {}

int64_t SettingsStore::refreshInterval() const { return read<qlonglong>(m_preferences, "refreshInterval", 120); }
void SettingsStore::setRefreshInterval(int64_t seconds) {
  m_preferences.setValue("refreshInterval", qlonglong(seconds));
}

namespace {

std::optional<QString> folder(const Preferences& preferences, const char* key) {
  const auto stored = preferences.value(key);
  if (!stored || stored->toString().trimmed().isEmpty()) return std::nullopt;
  return stored->toString();
}

}  // namespace

std::optional<QString> SettingsStore::repoDir() const { return folder(m_preferences, "repoDir"); }
void SettingsStore::setRepoDir(const QString& folder) { m_preferences.setValue("repoDir", folder.trimmed()); }
std::optional<QString> SettingsStore::profileRepoDir() const { return folder(m_preferences, "profileRepoDir"); }
void SettingsStore::setProfileRepoDir(const QString& folder) {
  m_preferences.setValue("profileRepoDir", folder.trimmed());
}

bool SettingsStore::showTodayCost() const { return read<bool>(m_preferences, "showTodayCost", false); }
void SettingsStore::setShowTodayCost(bool shown) { m_preferences.setValue("showTodayCost", shown); }

bool SettingsStore::launchAtLogin() const { return m_loginItem.isRegistered(); }

int64_t SettingsStore::syncInterval() const { return read<qlonglong>(m_preferences, "syncInterval", 86400); }
void SettingsStore::setSyncInterval(int64_t seconds) { m_preferences.setValue("syncInterval", qlonglong(seconds)); }

double SettingsStore::syncScheduledAt() const { return read<double>(m_preferences, "syncScheduledAt", 0.0); }
void SettingsStore::setSyncScheduledAt(double seconds) { m_preferences.setValue("syncScheduledAt", seconds); }

std::optional<QString> SettingsStore::updateLaunchAtLogin(bool enabled) {
  return enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
}

}  // namespace menu
