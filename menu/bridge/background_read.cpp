#include "bridge/background_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace menu {
namespace {

// Paths being read now; touched on the UI thread only.
QSet<QString>& readsInFlight() {
  static QSet<QString> paths;
  return paths;
}

FileReadResult failure(const QString& path, int errnum) {
  return std::unexpected(FileReadError{QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errnum))),
                                       errnum == ENOENT});
}

// Runs on the reading thread. Opening does not block on a FIFO; only
// regular files are read, and none larger than maxBytes.
FileReadResult readWhole(const QString& path, qint64 maxBytes) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileReadError{QString("%1: not a regular file").arg(path), false});
  }
  if (maxBytes > 0 && st.st_size > maxBytes) {
    ::close(fd);
    return std::unexpected(FileReadError{
        QString("%1: %2 MB, larger than the %3 MB it can be; not read")
            .arg(path, QString::number(double(st.st_size) / 1e6, 'f', 1), QString::number(double(maxBytes) / 1e6, 'f', 0)),
        false});
  }
  QByteArray data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int errnum = errno;
      ::close(fd);
      return failure(path, errnum);
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  ::close(fd);
  return data;
}

// Calls back once: with the result, or with the timeout, whichever is first.
struct PendingRead {
  QString path;
  std::function<void(DecodedRead)> done;
  bool answered = false;

  void answer(DecodedRead result) {
    if (answered) return;
    answered = true;
    done(std::move(result));
  }
};

// Whether the receiver of a read's answer still lives.
struct Mailbox {
  std::mutex lock;
  bool open = true;
};

}  // namespace

void readFileInBackground(const QString& path, int limitMs, std::function<void(FileReadResult)> done) {
  readDecodedInBackground(
      path, limitMs, 0, [](const QByteArray& bytes) -> std::expected<Decoded, QString> { return Decoded{std::make_shared<QByteArray>(bytes)}; },
      [done = std::move(done)](DecodedRead read) {
        if (!read) return done(std::unexpected(read.error()));
        done(std::move(*std::static_pointer_cast<QByteArray>(read->value)));
      });
}

void readDecodedInBackground(const QString& path, int limitMs, qint64 maxBytes,
                             Decoder decode,
                             std::function<void(DecodedRead)> done) {
  auto pending = std::make_shared<PendingRead>(PendingRead{path, std::move(done)});
  if (readsInFlight().contains(path)) {
    QTimer::singleShot(0, [pending] {
      pending->answer(std::unexpected(FileReadError{QString("%1: still reading it from before").arg(pending->path)}));
    });
    return;
  }
  readsInFlight().insert(path);
  QTimer::singleShot(limitMs, QCoreApplication::instance(), [pending] {
    pending->answer(std::unexpected(FileReadError{QString("%1: reading it takes too long").arg(pending->path)}));
  });
  // The answer goes to a receiver on the UI thread. The reading thread
  // posts to it only while it lives: the receiver closes the mailbox as it
  // is destroyed (with the app, or once answered), under the mailbox's lock.
  auto mailbox = std::make_shared<Mailbox>();
  auto* receiver = new QObject(QCoreApplication::instance());
  QObject::connect(receiver, &QObject::destroyed, [mailbox] {
    const std::lock_guard lock(mailbox->lock);
    mailbox->open = false;
  });
  // Detached: a read that never ends must not keep the app from quitting.
  std::thread([pending, mailbox, receiver, maxBytes, decode = std::move(decode)] {
    DecodedRead result = [&]() -> DecodedRead {
      FileReadResult read = readWhole(pending->path, maxBytes);
      if (!read) return std::unexpected(read.error());
      auto decoded = decode(*read);
      if (!decoded) return std::unexpected(FileReadError{QString("%1: %2").arg(pending->path, decoded.error())});
      return std::move(*decoded);
    }();
    const std::lock_guard lock(mailbox->lock);
    if (!mailbox->open) return;
    QMetaObject::invokeMethod(
        receiver, [pending, receiver, result = std::move(result)]() mutable {
          readsInFlight().remove(pending->path);
          pending->answer(std::move(result));
          receiver->deleteLater();
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace menu
