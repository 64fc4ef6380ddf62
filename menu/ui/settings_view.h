#pragma once
// The settings window's content: launch at login, the refresh interval, the
// automatic sync schedule and its interval. It loads the stored values each
// time it is shown (loading is not a change: no handler runs for it), and
// hands every change the user makes to the settings store or the view model.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace menu {

class MenuBarViewModel;

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(MenuBarViewModel& model, QWidget* parent = nullptr);

  // The stored values into the controls, without running any handler.
  void load();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* row(const QString& label, QWidget* control);
  QLineEdit* folderField(const QString& name);
  QWidget* folderRow(const QString& label, QLineEdit* field);
  void applyFolders();
  void followModel();

  MenuBarViewModel& m_model;
  QCheckBox* m_launchAtLogin = nullptr;
  QLabel* m_autostartError = nullptr;  // why the login item was refused
  QComboBox* m_refreshInterval = nullptr;
  QCheckBox* m_autoSync = nullptr;
  QCheckBox* m_showCost = nullptr;
  QComboBox* m_syncInterval = nullptr;
  QLineEdit* m_repoDir = nullptr;
  QLineEdit* m_profileRepoDir = nullptr;
};

}  // namespace menu
