#include "ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace menu {
namespace {

constexpr int kConnectMs = 1000;
// How long a later start waits for the first to listen (it holds the lock
// from before it listens).
constexpr int kWaitForFirstMs = 5000;
constexpr QByteArrayView kShow = "show\n";

// The user id at the other end of a connected local socket.
bool peerIsThisUser(qintptr descriptor) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(static_cast<int>(descriptor), &uid, &gid) == 0 && uid == ::getuid();
#endif
}

// A folder only this user owns and can enter.
bool privateFolder(const QString& folder) {
  struct stat st {};
  return ::lstat(folder.toLocal8Bit().constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_socket(m_folder + "/tallyglow-menu.socket") {
  connect(&m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = m_server.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      if (!peerIsThisUser(peer->socketDescriptor())) {
        peer->abort();
        continue;
      }
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains("show")) emit activated();
        peer->disconnectFromServer();
      });
    }
  });
}

SingleInstance::~SingleInstance() {
  m_server.close();
  if (m_lock >= 0) ::close(m_lock);
}

QString SingleInstance::runtimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::takeLock() {
  const QByteArray path = (m_folder + "/tallyglow-menu.lock").toLocal8Bit();
  m_lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_lock < 0) return false;
  if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(m_lock);
  m_lock = -1;
  return false;
}

bool SingleInstance::askFirst() {
  QLocalSocket first;
  first.connectToServer(m_socket);
  if (!first.waitForConnected(kConnectMs)) return false;
  // Only an instance of this user is asked.
  if (!peerIsThisUser(first.socketDescriptor())) return false;
  first.write(kShow.data(), kShow.size());
  first.waitForBytesWritten(kConnectMs);
  first.waitForDisconnected(kConnectMs);
  return true;
}

bool SingleInstance::handOver() {
  // A folder others can enter could hold anyone's socket: then no guard,
  // rather than one a stranger can trip.
  if (!privateFolder(m_folder)) return false;
  if (!takeLock()) {
    // The first is alive (it holds the lock); it may not listen yet.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitForFirstMs) {
      if (askFirst()) return true;
      QThread::msleep(100);
    }
    return true;
  }
  // This one is first: a socket there is a crashed instance's.
  QLocalServer::removeServer(m_socket);
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  m_server.listen(m_socket);
  return false;
}

}  // namespace menu
