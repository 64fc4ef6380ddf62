#include "ui/single_instance.h"

#include <unistd.h>

#include <QLocalSocket>

namespace menu {
namespace {

constexpr int kConnectMs = 1000;
constexpr QByteArrayView kShow = "show\n";

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {
  connect(&m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = m_server.nextPendingConnection()) {
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains("show")) emit activated();
        peer->disconnectFromServer();
      });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
}

QString SingleInstance::sessionName() { return QString("tallyglow-menu-%1").arg(::getuid()); }

bool SingleInstance::handOver() {
  QLocalSocket first;
  first.connectToServer(m_name);
  if (first.waitForConnected(kConnectMs)) {
    first.write(kShow.data(), kShow.size());
    first.waitForBytesWritten(kConnectMs);
    first.waitForDisconnected(kConnectMs);
    return true;
  }
  // Nobody answers: a socket left by a crashed instance is stale.
  QLocalServer::removeServer(m_name);
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  m_server.listen(m_name);
  return false;
}

}  // namespace menu
