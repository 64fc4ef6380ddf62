#pragma once
// Reads a whole file on a thread of its own and hands the bytes, or what
// went wrong, to a callback on the UI thread. The UI never waits for a file:
// a FIFO in its place or a stalled network mount only delays the answer.
//
//   readFileInBackground(path, 10'000, [](FileReadResult result) { ... });
//
// A read of a path that is still going on is not started again; the caller
// gets "still reading" at once. A read that takes longer than the limit is
// answered with a timeout; its thread finishes on its own and is ignored.

#include <QByteArray>
#include <QString>

#include <memory>
#include <expected>
#include <functional>

namespace menu {

struct FileReadError {
  QString description;  // "<path>: <reason>"
  bool missing = false; // the file does not exist
};

using FileReadResult = std::expected<QByteArray, FileReadError>;

void readFileInBackground(const QString& path, int limitMs, std::function<void(FileReadResult)> done);

// The same, for a file that becomes a value: decode runs on the reading
// thread too (decoding a large file must not hold up the UI either; its
// error is described after the path), and a file larger than maxBytes is
// refused without being read.
// The value, of the type its decoder made (the caller's to know).
struct Decoded {
  std::shared_ptr<void> value;
};
using DecodedRead = std::expected<Decoded, FileReadError>;
using Decoder = std::function<std::expected<Decoded, QString>(const QByteArray&)>;
void readDecodedInBackground(const QString& path, int limitMs, qint64 maxBytes, Decoder decode,
                             std::function<void(DecodedRead)> done);

}  // namespace menu
