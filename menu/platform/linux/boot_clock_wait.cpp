#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>

#include "platform/linux/linux_platform.h"

namespace menu::linux_platform {
namespace {

// One timerfd on CLOCK_BOOTTIME, watched by the event loop. Suspend time
// counts, so a 24-hour countdown is right after the lid was closed.
class BootTimerWait final : public Wait {
 public:
  BootTimerWait(double seconds, std::function<void()> done) : m_done(std::move(done)) {
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const double clamped = std::max(seconds, 0.001);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(clamped);
    spec.it_value.tv_nsec = static_cast<long>((clamped - std::floor(clamped)) * 1e9);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { fire(); });
  }

  ~BootTimerWait() override {
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
  }

  void cancel() override {
    if (!m_done) return;
    // Deliver from the event loop, never inside the caller.
    auto done = std::exchange(m_done, nullptr);
    m_notifier->setEnabled(false);
    QTimer::singleShot(0, [done = std::move(done)] { done(); });
  }

 private:
  void fire() {
    uint64_t expirations = 0;
    (void)::read(m_fd, &expirations, sizeof expirations);
    m_notifier->setEnabled(false);
    // The callback may delete this wait, so it runs after this slot returns.
    if (auto done = std::exchange(m_done, nullptr)) QTimer::singleShot(0, [done = std::move(done)] { done(); });
  }

  int m_fd = -1;
  std::unique_ptr<QSocketNotifier> m_notifier;
  std::function<void()> m_done;
};

}  // namespace

std::unique_ptr<Wait> BootClock::wait(double seconds, std::function<void()> done) {
  return std::make_unique<BootTimerWait>(seconds, std::move(done));
}

}  // namespace menu::linux_platform
