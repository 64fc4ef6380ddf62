#include "state/menu_bar_view_model.h"

#include <QDate>
#include <QDateTime>
#include <QHash>

#include <limits>

#include "base/saturating.h"

namespace menu {

// Figures come from another program's output: they add up without wrapping.
using base::saturatingAdd;

// The three reads of a refresh, kept until all of them have finished.
struct MenuBarViewModel::RefreshReads {
  CliResult<void> collected;
  std::optional<CliResult<QList<TodayReportRow>>> report;
  std::optional<CliResult<UsageReport>> usage;
  std::optional<CliResult<ScheduleState>> status;
  bool complete() const { return report && usage && status; }
};

namespace {

const QString kEmDash = QString::fromUtf8("\u2014");
const QString kNoData = QString::fromUtf8("暂无数据");
const QString kReadFailed = QString::fromUtf8("读取失败");
const QString kDayPattern = "yyyy-MM-dd";

QDate localDate(double secondsSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSinceEpoch * 1000.0)).date();
}

}  // namespace

MenuBarViewModel::MenuBarViewModel(Platform& platform, TallyglowCLI cli, QObject* parent)
    : QObject(parent),
      m_platform(platform),
      m_cli(std::move(cli)),
      m_settings(*platform.preferences, *platform.loginItem),
      m_infoRepoDir(m_cli.repoDir),
      m_infoProfileRepoDir(m_cli.profileRepoDir),
      m_primaryProvider(kEmDash),
      m_countdownNow(platform.clock->now()) {
  applyRepositoryFolders();
  for (auto signal : {&MenuBarViewModel::todayTokensChanged, &MenuBarViewModel::weeklyTokensChanged,
                      &MenuBarViewModel::primaryProviderChanged, &MenuBarViewModel::heatmapDaysChanged,
                      &MenuBarViewModel::lastUpdatedChanged, &MenuBarViewModel::isRefreshingChanged,
                      &MenuBarViewModel::scheduleInstalledChanged, &MenuBarViewModel::lastErrorChanged,
                      &MenuBarViewModel::countdownNowChanged}) {
    connect(this, signal, this, &MenuBarViewModel::changed);
  }
}

QString MenuBarViewModel::menuTitle() const {
  const QString title = QString::fromUtf8("热图");
  return m_todayTokens == 0 ? title : title + " " + compactTokenString(m_todayTokens);
}

QString MenuBarViewModel::trayToolTip() const {
  QString text = menuTitle() + QString::fromUtf8("\n本周合计 ") + weeklySummary();
  if (m_lastUpdated) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*m_lastUpdated * 1000.0));
    text += QString::fromUtf8("\n更新于 ") + when.toString("HH:mm");
  }
  return text;
}

// A figure read earlier stays shown after a failed read; with none, the
// failure is said as such, not as an empty day.
QString MenuBarViewModel::todaySummary() const {
  if (m_todayTokens != 0) return compactTokenString(m_todayTokens);
  return m_todayReadFailed ? kReadFailed : kNoData;
}

std::optional<QString> MenuBarViewModel::todayCostSummary() const {
  if (!m_settings.showTodayCost() || !m_todayCost) return std::nullopt;
  if (!*m_todayCost) return QString::fromUtf8("费用未知（有模型没有价格，见 tallyglow prices --check）");
  return QString::fromUtf8("约 $%1（按官方价格）").arg(**m_todayCost, 0, 'f', 2);
}

void MenuBarViewModel::setShowTodayCost(bool shown) {
  if (shown == m_settings.showTodayCost()) return;
  m_settings.setShowTodayCost(shown);
  if (!shown) m_todayCost.reset();
  emit todayTokensChanged();
  if (shown) refresh();
}

QString MenuBarViewModel::weeklySummary() const {
  if (m_weeklyTokens != 0) return compactTokenString(m_weeklyTokens);
  return m_weekReadFailed ? kReadFailed : kNoData;
}

void MenuBarViewModel::refresh() {
  if (m_isRefreshing) return;
  // The last error stays shown until a refresh succeeds.
  setIsRefreshing(true);
  QPointer<MenuBarViewModel> self(this);
  m_cli.collect([self](CliResult<void> collected) {
    if (!self) return;
    // A failed collect (a locked store, say) still leaves what is stored
    // and published to read and show.
    auto reads = std::make_shared<RefreshReads>();
    reads->collected = std::move(collected);
    auto finishWhenComplete = [self, reads] {
      if (self && reads->complete()) self->finishRefresh(*reads);
    };
    self->m_cli.todayReport(
        [reads, finishWhenComplete](auto result) {
          reads->report = std::move(result);
          finishWhenComplete();
        },
        self->m_settings.showTodayCost());
    self->m_cli.usageReport([reads, finishWhenComplete](auto result) {
      reads->usage = std::move(result);
      finishWhenComplete();
    });
    self->m_cli.scheduleState([reads, finishWhenComplete](auto result) {
      reads->status = std::move(result);
      finishWhenComplete();
    });
  });
}

void MenuBarViewModel::failBusy(const QString& description) {
  setLastError(description);
  setIsRefreshing(false);
}

QString MenuBarViewModel::usageReadProblem(const CliFailure& failure) const {
  if (!failure.missingFile) return failure.description();
  // The first run, or a repository not set: say where it looked and how to point it elsewhere.
  return QString::fromUtf8("未找到 %1：请在设置中选择项目仓库目录").arg(m_cli.usageReportPath());
}

void MenuBarViewModel::finishRefresh(const RefreshReads& reads) {
  // Each read that worked shows what it read, so a missing usage.json (the
  // first run, or no repository set) still leaves today's figure; the week
  // and the heatmap keep what they had. Waited for in order: the first
  // failure in that order is the one reported.
  if (*reads.report) applyToday(**reads.report);
  if (*reads.usage) applyUsage(**reads.usage);
  if (*reads.status) {
    m_scheduleNextRun = (*reads.status)->nextRun;
    setScheduleInstalledFlag((*reads.status)->loaded);
  }
  setReadFailures(!*reads.report, !*reads.usage);
  if (!reads.collected) {
    return failBusy(QString::fromUtf8("收集失败（tallyglow collect）：") + reads.collected.error().description());
  }
  if (!*reads.report) return failBusy(reads.report->error().description());
  if (!*reads.usage) {
    const bool noExport = reads.usage->error().missingFile;
    failBusy(usageReadProblem(reads.usage->error()));
    setErrorNeedsFolder(noExport);
    return;
  }
  if (!*reads.status) return failBusy(reads.status->error().description());
  setLastUpdated(m_platform.clock->now());
  setLastError(std::nullopt);
  setIsRefreshing(false);
}

void MenuBarViewModel::applyToday(const QList<TodayReportRow>& rows) {
  qint64 today = 0;
  const TodayReportRow* primary = nullptr;
  for (const TodayReportRow& row : rows) {
    today = saturatingAdd(today, row.totalTokens);
    if (primary == nullptr || row.totalTokens > primary->totalTokens) primary = &row;
  }
  setPrimaryProvider(primary ? primary->providerDisplayName() : kEmDash);
  std::optional<std::optional<double>> cost;
  for (const TodayReportRow& row : rows) {
    if (!row.hasCost) continue;
    if (!cost) cost = 0.0;
    *cost = *cost && row.costUSD ? std::optional(**cost + *row.costUSD) : std::nullopt;
  }
  // Set last: the figure's change signal redraws the cost line with it.
  const bool costChanged = cost != m_todayCost;
  m_todayCost = cost;
  if (!setTodayTokens(today) && costChanged) emit todayTokensChanged();
}

void MenuBarViewModel::applyUsage(const UsageReport& usage) {
  const QDate todayDate = localDate(m_platform.clock->now());
  const QDate weekStart = todayDate.addDays(-6);
  qint64 weekly = 0;
  QHash<QString, qint64> tokensByDay;
  for (const UsageReport::Row& row : usage.rows) {
    const QDate day = QDate::fromString(row.day, kDayPattern);
    // The last seven local days, today included: a row dated ahead (a machine
    // with a wrong clock, another zone's file) is no part of this week.
    if (day.isValid() && day >= weekStart && day <= todayDate) weekly = saturatingAdd(weekly, row.totalTokens);
    tokensByDay.insert(row.day, row.totalTokens);
  }
  setWeeklyTokens(weekly);

  const QDate heatmapStart = todayDate.addDays(-(kHeatmapDayCount - 1));
  QList<HeatmapDay> cells;
  for (int offset = 0; offset < kHeatmapDayCount; ++offset) {
    const QString key = heatmapStart.addDays(offset).toString(kDayPattern);
    cells.append(HeatmapDay{key, tokensByDay.value(key, 0)});
  }
  setHeatmapDays(std::move(cells));
}

bool MenuBarViewModel::setTodayTokens(qint64 value) {
  if (value == m_todayTokens) return false;
  m_todayTokens = value;
  emit todayTokensChanged();
  return true;
}

void MenuBarViewModel::setWeeklyTokens(qint64 value) {
  if (value == m_weeklyTokens) return;
  m_weeklyTokens = value;
  emit weeklyTokensChanged();
}

void MenuBarViewModel::setPrimaryProvider(const QString& value) {
  if (value == m_primaryProvider) return;
  m_primaryProvider = value;
  emit primaryProviderChanged();
}

void MenuBarViewModel::setHeatmapDays(QList<HeatmapDay> value) {
  if (value == m_heatmapDays) return;
  m_heatmapDays = std::move(value);
  emit heatmapDaysChanged();
}

void MenuBarViewModel::setReadFailures(bool today, bool week) {
  if (today == m_todayReadFailed && week == m_weekReadFailed) return;
  m_todayReadFailed = today;
  m_weekReadFailed = week;
  emit todayTokensChanged();
  emit weeklyTokensChanged();
}

void MenuBarViewModel::setLastUpdated(double value) {
  m_lastUpdated = value;
  emit lastUpdatedChanged();
}

void MenuBarViewModel::setIsRefreshing(bool value) {
  if (value == m_isRefreshing) return;
  m_isRefreshing = value;
  if (value) m_busySince = m_platform.clock->now();
  emit isRefreshingChanged();
}

void MenuBarViewModel::setScheduleInstalledFlag(bool value) {
  if (value == m_scheduleInstalled) return;
  m_scheduleInstalled = value;
  emit scheduleInstalledChanged();
}

void MenuBarViewModel::setLastError(std::optional<QString> value) {
  m_errorNeedsFolder = false;  // said again by the one failure that needs it
  if (value == m_lastError) return;
  m_lastError = std::move(value);
  emit lastErrorChanged();
}

void MenuBarViewModel::setErrorNeedsFolder(bool value) {
  if (value == m_errorNeedsFolder) return;
  m_errorNeedsFolder = value;
  emit lastErrorChanged();
}

std::optional<QString> MenuBarViewModel::runningLongSummary() const {
  if (!m_isRefreshing) return std::nullopt;
  const double running = m_platform.clock->now() - m_busySince;
  if (running < kLongRunningSeconds) return std::nullopt;
  return QString::fromUtf8("正在运行 %1 秒 · 点击取消").arg(static_cast<qint64>(running));
}

void MenuBarViewModel::cancelRunning() {
  if (m_isRefreshing && m_platform.cancelChildren) m_platform.cancelChildren();
}

void MenuBarViewModel::setCountdownNow(double value) {
  m_countdownNow = value;
  emit countdownNowChanged();
}

}  // namespace menu
