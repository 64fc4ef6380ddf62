#pragma once
// A whole fake platform for view-model tests: a clock moved by hand, a child
// launcher that answers from a table (and can hold children back), and a
// desktop with chosen screens.

#include <QMap>
#include <QTimer>

#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace menu::testing {

class FakeClock final : public Clock {
 public:
  double current = 1'750'000'000.0;

  double now() const override { return current; }
  std::unique_ptr<Wait> wait(double seconds, std::function<void()> done) override;
  // Moves time forward and runs, in deadline order, every wait that is due.
  void advance(double seconds);
  int pendingWaits() const;

 private:
  struct Pending {
    double deadline;
    std::function<void()> done;
    bool alive = true;
  };
  class FakeWait;
  std::vector<std::shared_ptr<Pending>> m_pending;
};

class FakeDesktop final : public Desktop {
 public:
  QPoint pointer;
  QList<Screen> screenList = {{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)}};
  QStringList opened;
  int quits = 0;
  bool statusNotifier = false;
  QPoint pointerPosition() const override { return pointer; }
  bool statusNotifierTray() const override { return statusNotifier; }
  QList<Screen> screens() const override { return screenList; }
  bool openUrl(const QString& url) override { return opened.append(url), true; }
  void quit() override { ++quits; }
};

class AllExecutable final : public FileSystem {
 public:
  bool isExecutableFile(const QString&) const override { return true; }
  QString currentDirectory() const override { return "/"; }
};

// Answers children by their joined arguments; unknown commands succeed silently.
class FakeChildren {
 public:
  QMap<QString, ChildOutcome> answers;
  QStringList started;  // joined argument lists, in start order
  bool holding = false;  // when set, children wait for release()

  ChildLauncher launcher();
  void release();  // finishes every held child
  void cancelAll();  // finishes every held child as cancelled
  int heldCount() const { return static_cast<int>(m_held.size()); }

 private:
  std::vector<std::function<void(bool cancelled)>> m_held;
};

inline ChildOutcome exitWith(int code, QByteArray out = {}, QByteArray err = {}) {
  return ChildOutcome{std::nullopt, code, std::move(out), std::move(err)};
}

}  // namespace menu::testing
