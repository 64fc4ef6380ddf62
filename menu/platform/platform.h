#pragma once
// What the menu application needs from its system, behind small interfaces
// so that the logic can be tested with fakes and a macOS backend can drop in.
//
//   Platform& platform = systemPlatform();
//   platform.appInfo->infoValue("TallyglowRepoDir");
//   auto wait = platform.clock->wait(120, [] { refresh(); });

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace menu {

// The application's bundle: where its resources are and its information values.
class AppInfo {
 public:
  virtual ~AppInfo() = default;
  virtual std::optional<QString> resourcesDir() const = 0;
  // A text value by key; absent keys give nullopt, an empty text counts as present.
  virtual std::optional<QString> infoValue(const QString& key) const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool isExecutableFile(const QString& path) const = 0;
  virtual QString currentDirectory() const = 0;
};

// The persisted preferences: a key-value store that tells absent keys apart.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<QVariant> value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
};

// Starting the application at login. Each call reports an error text on failure.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual std::optional<QString> registerItem() = 0;
  virtual std::optional<QString> unregisterItem() = 0;
  // Whether the app starts at login now (its entry may have been removed by hand).
  virtual bool isRegistered() const = 0;
};

// A running wait; cancelling it ends it early (its callback still runs once).
class Wait {
 public:
  virtual ~Wait() = default;
  virtual void cancel() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock seconds since 1970-01-01 00:00 UTC.
  virtual double now() const = 0;
  // Calls done once, on the UI thread, after `seconds` on a clock that keeps
  // counting while the machine sleeps, or at once after cancel().
  virtual std::unique_ptr<Wait> wait(double seconds, std::function<void()> done) = 0;
};

// Screens, the pointer, the default web browser and the application itself.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual QPoint pointerPosition() const = 0;
  struct Screen {
    QRect frame;
    QRect visibleFrame;
  };
  // In the system's order; the primary screen first when the system has one.
  virtual QList<Screen> screens() const = 0;
  virtual bool openUrl(const QString& url) = 0;
  virtual void quit() = 0;
  // Whether the tray is a StatusNotifier host, which never tells an item
  // its place (an XEmbed tray docks it, and it gets a size).
  virtual bool statusNotifierTray() const { return false; }
  // The top-level window under the pointer, in screen coordinates, where the
  // system can tell: on a click on a tray item that tells no place of its
  // own, the bar the item sits on.
  virtual std::optional<QRect> windowUnderPointer() const { return std::nullopt; }
};

// How a child process ended, or why it could not start.
struct ChildOutcome {
  std::optional<QString> launchError;
  int exitCode = 0;  // non-zero also when the child was killed
  QByteArray out;
  QByteArray err;
  bool timedOut = false;  // stopped at its time limit
  bool cancelled = false;  // ended because the user cancelled it
};

// Starts a program (no shell) with separate output and error pipes, drained
// while it runs; calls done once on the UI thread after it has ended. The
// child leads a process group of its own: at its time limit, and when the
// application quits, the whole group is ended (what the child started too).
using ChildLauncher =
    std::function<void(const QString& program, const QStringList& args, const QString& workingDir, int timeLimitMs,
                       std::function<void(ChildOutcome)> done)>;

struct Platform {
  AppInfo* appInfo = nullptr;
  FileSystem* fileSystem = nullptr;
  Preferences* preferences = nullptr;
  LoginItem* loginItem = nullptr;
  Clock* clock = nullptr;
  Desktop* desktop = nullptr;
  ChildLauncher launchChild;
  // Ends every child still running (its whole group); each reports that it
  // was cancelled.
  std::function<void()> cancelChildren = nullptr;
};

// The real services of this machine, alive for the whole program.
Platform& systemPlatform();

// The child launcher on QProcess, shared by every backend, and the end of
// every child it started that still runs.
void launchChildProcess(const QString& program, const QStringList& args, const QString& workingDir, int timeLimitMs,
                        std::function<void(ChildOutcome)> done);
void cancelChildProcesses();

}  // namespace menu
