#include "fake_platform.h"

#include <algorithm>

namespace menu::testing {

class FakeClock::FakeWait final : public Wait {
 public:
  explicit FakeWait(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
  ~FakeWait() override { m_pending->alive = false; }  // like a real timer: gone means no callback
  void cancel() override {
    if (!m_pending->alive) return;
    m_pending->alive = false;
    QTimer::singleShot(0, [done = m_pending->done] { done(); });
  }

 private:
  std::shared_ptr<Pending> m_pending;
};

std::unique_ptr<Wait> FakeClock::wait(double seconds, std::function<void()> done) {
  auto pending = std::make_shared<Pending>(Pending{current + seconds, std::move(done)});
  m_pending.push_back(pending);
  return std::make_unique<FakeWait>(pending);
}

void FakeClock::advance(double seconds) {
  const double target = current + seconds;
  for (;;) {
    std::erase_if(m_pending, [](const auto& p) { return !p->alive; });
    auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                 [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    if (next == m_pending.end() || (*next)->deadline > target) break;
    auto due = *next;
    due->alive = false;
    current = std::max(current, due->deadline);
    due->done();
  }
  current = target;
}

int FakeClock::pendingWaits() const {
  return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [](const auto& p) { return p->alive; }));
}

ChildLauncher FakeChildren::launcher() {
  return [this](const QString&, const QStringList& args, const QString&, int, std::function<void(ChildOutcome)> done) {
    const QString key = args.join(' ');
    started.append(key);
    ChildOutcome outcome = answers.value(key, exitWith(0));
    auto finish = [done = std::move(done), outcome](bool cancelled) {
      ChildOutcome ended = outcome;
      if (cancelled) ended = ChildOutcome{std::nullopt, 128 + 15, {}, {}, false, true};
      done(ended);
    };
    if (holding) {
      m_held.push_back(std::move(finish));
    } else {
      QTimer::singleShot(0, [finish = std::move(finish)] { finish(false); });
    }
  };
}

void FakeChildren::release() {
  auto held = std::exchange(m_held, {});
  for (auto& finish : held) finish(false);
}

void FakeChildren::cancelAll() {
  auto held = std::exchange(m_held, {});
  for (auto& finish : held) finish(true);
}

}  // namespace menu::testing
