#pragma once
// Reading a transcript that only grew from where its last read ended. The
// scan finds the stored resume point of a changed file; the reader, on its
// own thread, takes it from ResumeScope, checks that the file is the one
// read before (same file, and the same bytes before the point: see
// digestAt), reads from there with its state as it was, and says where it
// ended. Any doubt refuses the resume and the file is read whole.
//
//   ResumeScope scope(path, storedPoint);     // around reading one source
//   ... the reader: ResumeScope::from(path), then ResumeScope::ended(path, point) ...
//   std::optional<ResumePoint> end = scope.take();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "tallyglow/store/store.h"

namespace collect {

using store::AwaitedParent;
using store::ResumePoint;

// "device:inode", as a resume point names the file it was read from.
std::string fileIdentity(uint64_t device, uint64_t inode);
inline std::string fileIdentity(const base::FileInfo& info) {
  return fileIdentity(info.device, info.inode);
}

// A digest of the bytes before `offset` in the open file: its first and its
// last 4 KiB there, so that a file replaced, truncated or rewritten around
// the point is told from the same file grown.
base::Result<std::string> digestAt(int fd, int64_t offset);

// The error of a reader that refused to go on from a resume point.
base::Error resumeRefused(const std::string& path, std::string_view why);
bool isResumeRefused(const base::Error& error);

class ResumeScope {
 public:
  ResumeScope(std::string path, std::optional<ResumePoint> from);
  ~ResumeScope();
  ResumeScope(const ResumeScope&) = delete;
  ResumeScope& operator=(const ResumeScope&) = delete;

  // Where the reader of `path` on this thread starts: nullptr, the beginning.
  static const ResumePoint* from(const std::string& path);
  // Where it ended, with its state; a read that does not say leaves nothing
  // to go on from.
  static void ended(const std::string& path, ResumePoint end);

  // The parent the file waits for after this read (see AwaitedParent), or
  // none; a read that does not say leaves what the store holds.
  static void awaitParent(const std::string& path, std::optional<AwaitedParent> parent);

  std::optional<ResumePoint> take();
  // Unset when the reader did not say.
  std::optional<std::optional<AwaitedParent>> takeAwaited();

 private:
  std::string m_path;
  std::optional<ResumePoint> m_from;
  std::optional<ResumePoint> m_end;
  std::optional<std::optional<AwaitedParent>> m_awaited;
  ResumeScope* m_outer;
};

// A reader's state as bytes: integers and texts in the order it writes them.
class StateWriter {
 public:
  void integer(int64_t value);
  void text(std::string_view value);
  std::string take() { return std::move(m_bytes); }

 private:
  std::string m_bytes;
};

class StateReader {
 public:
  explicit StateReader(std::string_view bytes) : m_bytes(bytes) {}
  // False once anything was missing or malformed.
  bool integer(int64_t& value);
  bool text(std::string& value);
  bool atEnd() const { return m_bytes.empty(); }

 private:
  std::string_view m_bytes;
};

// A hash that stays the same from one run and version to the next (64-bit FNV-1a).
uint64_t stableHash(std::string_view text);

}  // namespace collect
