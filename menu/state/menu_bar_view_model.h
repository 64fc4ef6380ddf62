#pragma once
// The tray app's single source of state. The panel, the tray item and the
// settings window read its properties and call its actions; it runs
// tallyglow through TallyglowCLI and keeps the preferences.
//
//   MenuBarViewModel model(platform, TallyglowCLI::fromPlatform(platform));
//   connect(&model, &MenuBarViewModel::changed, view, &View::reload);
//   model.start();   // first refresh, then the refresh and countdown loops
//
// All state lives on the UI thread. isRefreshing admits one refresh or action
// at a time; requests made while busy are dropped.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/tallyglow_cli.h"
#include "platform/platform.h"
#include "state/figures.h"
#include "state/settings_store.h"

namespace menu {

inline constexpr int kHeatmapDayCount = 98;
// The shortest refresh interval the loop honours; a stored 0 or less would spin.
inline constexpr int64_t kMinimumRefreshInterval = 10;
// How long a command runs before the panel says so and offers to cancel it.
inline constexpr double kLongRunningSeconds = 10;

class MenuBarViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 todayTokens READ todayTokens NOTIFY todayTokensChanged)
  Q_PROPERTY(qint64 weeklyTokens READ weeklyTokens NOTIFY weeklyTokensChanged)
  Q_PROPERTY(QString primaryProvider READ primaryProvider NOTIFY primaryProviderChanged)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
  Q_PROPERTY(bool scheduleInstalled READ scheduleInstalled NOTIFY scheduleInstalledChanged)
  Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY changed)

 public:
  MenuBarViewModel(Platform& platform, TallyglowCLI cli, QObject* parent = nullptr);
  ~MenuBarViewModel() override;

  qint64 todayTokens() const { return m_todayTokens; }
  qint64 weeklyTokens() const { return m_weeklyTokens; }
  QString primaryProvider() const { return m_primaryProvider; }
  const QList<HeatmapDay>& heatmapDays() const { return m_heatmapDays; }
  std::optional<double> lastUpdated() const { return m_lastUpdated; }
  bool isRefreshing() const { return m_isRefreshing; }
  bool scheduleInstalled() const { return m_scheduleInstalled; }
  std::optional<QString> lastError() const { return m_lastError; }
  // The last error is that no usage.json is where the repository folder
  // says: the panel offers the settings, where the folder is chosen.
  bool errorNeedsFolder() const { return m_errorNeedsFolder; }
  double countdownNow() const { return m_countdownNow; }
  SettingsStore& settings() { return m_settings; }
  const TallyglowCLI& cli() const { return m_cli; }
  // The folders chosen in the settings (empty: the info file's, or the
  // current folder); the next command uses them.
  void setRepositoryFolders(const QString& repoDir, const QString& profileRepoDir);

  QString menuTitle() const;
  // The tray item's tooltip: the title, the week's total and the time of
  // the last update ("热图 85.7K\n本周合计 202.3K\n更新于 14:05").
  QString trayToolTip() const;
  QString todaySummary() const;
  QString weeklySummary() const;
  // "约 $1.23（按官方价格）" under today's figure when the settings ask for
  // it; nullopt when they do not (or before a report with costs came).
  std::optional<QString> todayCostSummary() const;
  // Turns the cost line on (reading today's report again, with costs) or off.
  void setShowTodayCost(bool shown);
  std::optional<QString> nextSyncSummary() const;
  // While a command has run long: "正在运行 12 秒 · 点击取消"; else nullopt.
  std::optional<QString> runningLongSummary() const;
  // Ends the commands under way; they fail as cancelled, and the app is
  // free for the next refresh or action.
  void cancelRunning();

  void refresh();
  void start();
  void restartRefreshLoop();
  void syncNow();
  void setScheduleEnabled(bool enabled);
  void setScheduleInterval(int64_t seconds);
  // Asks the shell for the settings window.
  void openSettings();
  void openHeatmap();
  // Whether a heatmap page (an http or https TallyglowProfileURL) is set.
  bool canOpenHeatmap() const;
  void quit();

 signals:
  void todayTokensChanged();
  void weeklyTokensChanged();
  void primaryProviderChanged();
  void heatmapDaysChanged();
  void lastUpdatedChanged();
  void isRefreshingChanged();
  void scheduleInstalledChanged();
  void lastErrorChanged();
  void countdownNowChanged();
  // Any of the above: views that show several figures re-read them all.
  void changed();
  // A sync the user started failed; the shell tells the user where they are.
  void syncFailed(const QString& description);
  // The user asked for the settings window.
  void settingsRequested();

 private:
  std::optional<QUrl> heatmapPage() const;
  struct Loop;
  struct RefreshReads;

  void finishRefresh(const RefreshReads& reads);
  QString usageReadProblem(const CliFailure& failure) const;
  void applyToday(const QList<TodayReportRow>& rows);
  void applyUsage(const UsageReport& usage);
  void failBusy(const QString& description);
  void startRefreshLoop();
  void startCountdownLoop();
  void runLoopPass(const std::shared_ptr<Loop>& loop, double seconds, std::function<void(MenuBarViewModel&)> pass);
  void runAction(std::function<void(CliCallback<void>)> action,
                 std::function<void(const QString&)> onFailure = nullptr);
  void installScheduleNow(CliCallback<void> after);

  // True when the value changed.
  bool setTodayTokens(qint64 value);
  void setWeeklyTokens(qint64 value);
  void setPrimaryProvider(const QString& value);
  void setHeatmapDays(QList<HeatmapDay> value);
  // Whether the last refresh failed to read today's report, or usage.json.
  void setReadFailures(bool today, bool week);
  void applyRepositoryFolders();
  void setLastUpdated(double value);
  void setIsRefreshing(bool value);
  void setScheduleInstalledFlag(bool value);
  void setLastError(std::optional<QString> value);
  void setErrorNeedsFolder(bool value);
  void setCountdownNow(double value);

  Platform& m_platform;
  TallyglowCLI m_cli;
  SettingsStore m_settings;
  // The folders of TallyglowMenu.info (or the current folder), under the user's choice.
  QString m_infoRepoDir;
  std::optional<QString> m_infoProfileRepoDir;
  qint64 m_todayTokens = 0;
  // Today's cost from the last report read with costs: nullopt inside when
  // a model had no price; nullopt outside when none was read.
  std::optional<std::optional<double>> m_todayCost;
  qint64 m_weeklyTokens = 0;
  QString m_primaryProvider;
  QList<HeatmapDay> m_heatmapDays;
  std::optional<double> m_lastUpdated;
  bool m_isRefreshing = false;
  double m_busySince = 0;  // clock time the current command began
  bool m_scheduleInstalled = false;
  bool m_todayReadFailed = false;
  std::optional<double> m_lastSynced;
  std::optional<double> m_scheduleNextRun;  // as the scheduler says, when it does  // when a sync from the panel last worked
  bool m_weekReadFailed = false;
  std::optional<QString> m_lastError;
  bool m_errorNeedsFolder = false;
  double m_countdownNow = 0;
  bool m_didStart = false;
  std::shared_ptr<Loop> m_refreshLoop;
  std::shared_ptr<Loop> m_countdownLoop;
};

}  // namespace menu
