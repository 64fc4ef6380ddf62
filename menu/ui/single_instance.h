#pragma once
// One TallyglowMenu per user session. The first instance listens on a local
// socket only its user can reach; a second start connects, asks the first
// to open its panel, and exits with status 0.
//
//   SingleInstance instance(SingleInstance::sessionName());
//   if (instance.handOver()) return 0;
//   connect(&instance, &SingleInstance::activated, &shell, &TallyglowMenuApp::showPanel);

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace menu {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString name, QObject* parent = nullptr);

  // "tallyglow-menu-<uid>".
  static QString sessionName();

  // True when another instance took the request (this one should exit);
  // false when this one is now the instance, listening.
  bool handOver();

 signals:
  // A later start asked this instance to show itself.
  void activated();

 private:
  QString m_name;
  QLocalServer m_server;
};

}  // namespace menu
