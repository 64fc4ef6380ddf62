#pragma once
// One TallyglowMenu per user session. Who is first is decided by a lock on
// a file in the user's runtime folder (XDG_RUNTIME_DIR, which only the user
// can enter): two apps started at the same moment cannot both win, and the
// lock goes with its process, so a crash leaves nothing stale. The first
// listens on a local socket in the same folder and accepts only its own
// user; a later start connects, asks it to open its panel, and exits with
// status 0.
//
//   SingleInstance instance(SingleInstance::runtimeFolder());
//   if (instance.handOver()) return 0;
//   connect(&instance, &SingleInstance::activated, &shell, &TallyglowMenuApp::showPanel);

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace menu {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // folder: where the lock file and the socket lie; it must be the user's own.
  explicit SingleInstance(QString folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The user's runtime folder (XDG_RUNTIME_DIR, or a private one Qt makes).
  static QString runtimeFolder();

  // True when another instance took the request (this one should exit);
  // false when this one is now the instance, listening.
  bool handOver();

 signals:
  // A later start asked this instance to show itself.
  void activated();

 private:
  bool takeLock();
  bool askFirst();

  QString m_folder;
  QString m_socket;
  int m_lock = -1;
  QLocalServer m_server;
};

}  // namespace menu
