#pragma once
// Reads a JSONL file line by line and decodes each line as a JSON object.
//
//   auto reader = JsonlReader::open(path);
//   while (reader->next()) {
//     std::optional<Value> line = reader->decode();   // nullopt: not an object
//     ...
//   }
//   if (reader->failed()) return reader->error();
//
// Lines end at "\n" (a "\r" before it is dropped); a last line without one is
// still a line. The buffer starts at 64 KiB and grows to 8 MiB; a longer line
// (no reply is near that size) is read through without being held, passed
// over and noted in SkippedLines. One parser is reused for every line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tallyglow/collect/reading/json_values.h"
#include "tallyglow/collect/reading/line_filter.h"
#include "tallyglow/collect/reading/resume.h"

namespace collect {

inline constexpr size_t kInitialLineBuffer = 64 * 1024;
inline constexpr size_t kMaxLineBuffer = 8 * 1024 * 1024;
// At most this much is read at a time, whatever the buffer has grown to, so
// that what is read is still in the cache when it is scanned; the first read
// of a file is smaller, so that a reader that needs only its first line
// (a Codex session's) reads little more than that line.
inline constexpr size_t kReadChunk = 128 * 1024;
inline constexpr size_t kFirstReadChunk = 16 * 1024;

class JsonlReader {
 public:
  // Errors in the "open path: reason" form. From a resume point, the file
  // must be the one it names, with the same bytes there (else the error is
  // a refused resume), and reading starts at it.
  static base::Result<JsonlReader> open(const std::string& path, const ResumePoint* from = nullptr);

  JsonlReader(JsonlReader&& other) noexcept;
  JsonlReader(const JsonlReader&) = delete;
  JsonlReader& operator=(const JsonlReader&) = delete;
  JsonlReader& operator=(JsonlReader&&) = delete;
  ~JsonlReader();

  // Moves to the next line; false at the end of the file or on an error.
  bool next();
  std::string_view line() const { return m_line; }
  // How many bytes from line().data() on may be read: the line, what
  // follows it in the buffer and simdjson's padding.
  size_t readable() const;

  // The current line as an object; "null" gives an object with no keys.
  std::optional<Value> decode();

  bool failed() const { return m_error.has_value(); }
  const base::Error& error() const { return *m_error; }

  // Whether the current line is the file's last and has no line end yet
  // (its writer may be in the middle of it).
  bool unterminated() const { return m_unterminated; }

  // Once next() said the file ended: where a later read may go on from, the
  // end of the last line with a line end (its State left for the caller).
  std::optional<ResumePoint> endPoint() const;

 private:
  JsonlReader(int fd, std::string path);
  bool fill();
  bool skipLongLine();

  int m_fd = -1;
  std::string m_path;
  std::unique_ptr<char[]> m_buffer;
  size_t m_capacity = 0;
  size_t m_start = 0;
  size_t m_end = 0;
  size_t m_searched = 0;  // bytes after m_start known to hold no line end
  bool m_eof = false;
  std::string_view m_line;
  int64_t m_lineNumber = 0;
  int64_t m_readTotal = 0;  // the file offset of m_end
  int64_t m_consumed = 0;   // the file offset after the last whole line
  int64_t m_linesConsumed = 0;
  bool m_unterminated = false;
  std::string m_file;       // fileIdentity of the open file
  std::optional<base::Error> m_error;
};

// A line decoded in full as an object; "null" gives an object with no keys,
// anything else that is not an object nullopt. A line that does not parse is
// parsed again with its broken text repaired (see json_repair.h). The value
// is valid until this thread decodes the next line. `readable` as for
// JsonlReader::readable; with less the line is copied first.
std::optional<Value> decodeLine(std::string_view line, size_t readable = 0);

// The loop every reader runs: each line that may hold one of `words` (every
// line under the reference parse) goes to `visit` with its readable bytes
// (see JsonlReader::readable), until the file ends or a visit says stop or
// fails. Errors name the file as "open <what> file %q" or "scan <what> file %q".
//
//   auto done = readLines(path, "claude", kAssistantLines, filter,
//                         [&](std::string_view line, size_t readable) -> base::Result<Flow> { ...; return Flow::next; });
enum class Flow { next, stop };
using LineVisitor = std::function<base::Result<Flow>(std::string_view line, size_t readable)>;
// A read that may go on from a resume point, and tells where it ended: at
// the end of its last line with a line end, with the reader's state there
// (asked before a last line without one is visited, or at the end).
struct ResumableRead {
  const ResumePoint* From = nullptr;  // nullptr: from the start
  std::function<std::string()> State;
  std::optional<ResumePoint> End;  // set when the read reached the end of the file
};
base::Status readLines(const std::string& path, std::string_view what, const WordFilter& words,
                       const LineVisitor& visit, ResumableRead* resumable = nullptr);

// The same loop with each line decoded in full; lines that do not decode to
// an object are passed over.
//
//   auto done = readObjectLines(path, "codex", kReportLines, filter,
//                               [&](const Value& line) -> base::Result<Flow> { ...; return Flow::next; });
using ObjectVisitor = std::function<base::Result<Flow>(const Value& line)>;
base::Status readObjectLines(const std::string& path, std::string_view what, const WordFilter& words,
                             const ObjectVisitor& visit, ResumableRead* resumable = nullptr);

}  // namespace collect
