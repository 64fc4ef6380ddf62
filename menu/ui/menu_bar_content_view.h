#pragma once
// The panel: today's and the week's figures, the 98-day heatmap and a bottom
// bar with settings, sync and quit, plus the countdown while a schedule is
// installed. It only reads the view model and calls its actions.

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

namespace menu {

class MenuBarViewModel;
class HeatmapGrid;
class MiniSpinner;

class MenuBarContentView final : public QWidget {
  Q_OBJECT

 public:
  explicit MenuBarContentView(MenuBarViewModel& model, QWidget* parent = nullptr);

  // The context menu with its seven items, its check item following the schedule.
  QMenu* contextMenu() { return &m_contextMenu; }
  // Adds "复制错误信息" to a menu while an error is shown, removes it after.
  void offerCopyError(QMenu& menu);

  // Re-reads every figure and flag of the view model.
  void reload();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* statRow(const QString& label, const QString& valueName, double valueSize, bool valueBold = true);
  QWidget* bottomBar();
  QWidget* errorLine();
  void buildContextMenu();
  void showContextMenu(const QPoint& at);
  void reloadError();
  void reloadRunningLong();

  MenuBarViewModel& m_model;
  HeatmapGrid* m_grid = nullptr;
  MiniSpinner* m_spinner = nullptr;
  QMenu m_contextMenu;
  QAction* m_scheduleAction = nullptr;
  QAction* m_copyErrorAction = nullptr;
  QPushButton* m_folderHint = nullptr;  // opens the settings when the export is not found
  QPushButton* m_runningLong = nullptr;  // says a command runs long; a click cancels it
  QLabel* m_error = nullptr;
  QLabel* m_todayCost = nullptr;
};

}  // namespace menu
