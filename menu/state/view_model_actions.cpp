// The view model's loops and actions.
#include <QDateTime>
#include <QUrl>

#include <cmath>

#include "state/menu_bar_view_model.h"

namespace menu {

// A repeating wait; cancelling it ends the current wait early and stops it.
struct MenuBarViewModel::Loop {
  std::unique_ptr<Wait> wait;
  bool cancelled = false;

  void cancel() {
    cancelled = true;
    if (wait) wait->cancel();
  }
};

MenuBarViewModel::~MenuBarViewModel() {
  // Dropping the waits ends them without a last pass.
  for (const auto& loop : {m_refreshLoop, m_countdownLoop}) {
    if (!loop) continue;
    loop->cancelled = true;
    loop->wait.reset();
  }
}

std::optional<QString> MenuBarViewModel::nextSyncSummary() const {
  // The last sync from the panel, said once it worked.
  std::optional<QString> synced;
  if (m_lastSynced) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*m_lastSynced * 1000.0));
    synced = QString::fromUtf8("已同步 ") + when.toString("HH:mm");
  }
  if (!m_scheduleInstalled) return synced;
  // The scheduler's own next run wins over the panel's reckoning, which
  // knows only a schedule it installed itself.
  if (m_scheduleNextRun && *m_scheduleNextRun > m_countdownNow) {
    const QString next = QString::fromUtf8("下次同步：") +
                         durationString(static_cast<int64_t>(std::ceil(*m_scheduleNextRun - m_countdownNow)));
    return synced ? next + QString::fromUtf8(" · ") + *synced : next;
  }
  const int64_t interval = std::max<int64_t>(m_settings.syncInterval(), 1);
  const double scheduledAt = m_settings.syncScheduledAt();
  const double anchor = scheduledAt > 0 ? scheduledAt : m_platform.clock->now();
  const int64_t elapsed = static_cast<int64_t>(std::max(0.0, std::trunc(m_countdownNow - anchor)));
  const int64_t remaining = interval - elapsed % interval;
  const QString next = QString::fromUtf8("下次同步：") + durationString(remaining);
  return synced ? next + QString::fromUtf8(" · ") + *synced : next;
}

void MenuBarViewModel::start() {
  if (m_didStart) return;
  m_didStart = true;
  refresh();
  startRefreshLoop();
  startCountdownLoop();
}

void MenuBarViewModel::runLoopPass(const std::shared_ptr<Loop>& loop, double seconds,
                                   std::function<void(MenuBarViewModel&)> pass) {
  QPointer<MenuBarViewModel> self(this);
  // The loop holds the view model weakly: when it is gone, passes do nothing.
  // The wait holds the loop weakly too, or the two would keep each other alive.
  std::weak_ptr<Loop> weakLoop = loop;
  loop->wait = m_platform.clock->wait(seconds, [self, weakLoop, seconds, pass] {
    if (!self) return;
    pass(*self);
    const auto alive = weakLoop.lock();
    if (alive && !alive->cancelled) self->runLoopPass(alive, seconds, pass);
  });
}

void MenuBarViewModel::startRefreshLoop() {
  const int64_t interval = std::max(m_settings.refreshInterval(), kMinimumRefreshInterval);
  m_refreshLoop = std::make_shared<Loop>();
  runLoopPass(m_refreshLoop, static_cast<double>(interval), [](MenuBarViewModel& model) { model.refresh(); });
}

void MenuBarViewModel::restartRefreshLoop() {
  if (m_refreshLoop) m_refreshLoop->cancel();  // its cancelled wait still makes one last pass
  startRefreshLoop();
}

void MenuBarViewModel::startCountdownLoop() {
  m_countdownLoop = std::make_shared<Loop>();
  runLoopPass(m_countdownLoop, 1.0,
              [](MenuBarViewModel& model) { model.setCountdownNow(model.m_platform.clock->now()); });
}

void MenuBarViewModel::runAction(std::function<void(CliCallback<void>)> action,
                                 std::function<void(const QString&)> onFailure) {
  if (m_isRefreshing) return;
  setIsRefreshing(true);
  QPointer<MenuBarViewModel> self(this);
  action([self, onFailure = std::move(onFailure)](CliResult<void> result) {
    if (!self) return;
    if (!result) {
      self->failBusy(result.error().description());
      if (onFailure) onFailure(result.error().description());
      return;
    }
    self->setIsRefreshing(false);
    self->refresh();
  });
}

void MenuBarViewModel::syncNow() {
  QPointer<MenuBarViewModel> self(this);
  runAction([self, cli = m_cli](CliCallback<void> done) {
              cli.runDaily([self, done = std::move(done)](CliResult<void> result) {
                if (self && result) {
                  self->m_lastSynced = self->m_platform.clock->now();
                  emit self->countdownNowChanged();
                }
                done(std::move(result));
              });
            },
            [self](const QString& description) {
              if (self) emit self->syncFailed(description);
            });
}

void MenuBarViewModel::installScheduleNow(CliCallback<void> after) {
  QPointer<MenuBarViewModel> self(this);
  m_cli.installSchedule(m_settings.syncInterval(), [self, after = std::move(after)](CliResult<void> result) {
    if (self && result) {
      const double now = self->m_platform.clock->now();
      self->m_settings.setSyncScheduledAt(now);
      self->setCountdownNow(now);
    }
    after(std::move(result));
  });
}

void MenuBarViewModel::setScheduleEnabled(bool enabled) {
  if (enabled == m_scheduleInstalled || m_isRefreshing) return;
  const bool previous = m_scheduleInstalled;
  setScheduleInstalledFlag(enabled);  // the toggles follow the user at once
  QPointer<MenuBarViewModel> self(this);
  runAction([self, enabled, previous](CliCallback<void> done) {
    // A failed change puts the flag back before the error is recorded.
    auto restoreOnFailure = [self, previous, done = std::move(done)](CliResult<void> result) {
      if (self && !result) self->setScheduleInstalledFlag(previous);
      done(std::move(result));
    };
    if (enabled) return self->installScheduleNow(std::move(restoreOnFailure));
    self->m_cli.removeSchedule([self, after = std::move(restoreOnFailure)](CliResult<void> result) {
      if (self && result) self->m_settings.setSyncScheduledAt(0);
      after(std::move(result));
    });
  });
}

void MenuBarViewModel::setScheduleInterval(int64_t seconds) {
  m_settings.setSyncInterval(seconds);
  if (!m_scheduleInstalled) return;  // the stored interval applies at the next installation
  runAction([this](CliCallback<void> done) { installScheduleNow(std::move(done)); });
}

void MenuBarViewModel::openSettings() { emit settingsRequested(); }

std::optional<QUrl> MenuBarViewModel::heatmapPage() const {
  if (!m_cli.profileURLString) return std::nullopt;
  const QUrl url(*m_cli.profileURLString, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) return std::nullopt;
  return url;
}

bool MenuBarViewModel::canOpenHeatmap() const { return heatmapPage().has_value(); }

void MenuBarViewModel::openHeatmap() {
  if (const auto url = heatmapPage()) m_platform.desktop->openUrl(url->toString());
}

void MenuBarViewModel::quit() { m_platform.desktop->quit(); }

void MenuBarViewModel::applyRepositoryFolders() {
  m_cli.repoDir = m_settings.repoDir().value_or(m_infoRepoDir);
  m_cli.profileRepoDir = m_settings.profileRepoDir() ? m_settings.profileRepoDir() : m_infoProfileRepoDir;
}

void MenuBarViewModel::setRepositoryFolders(const QString& repoDir, const QString& profileRepoDir) {
  m_settings.setRepoDir(repoDir);
  m_settings.setProfileRepoDir(profileRepoDir);
  applyRepositoryFolders();
  emit changed();
}

}  // namespace menu
