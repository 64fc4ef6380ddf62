#include "tallyglow/collect/reading/jsonl_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/quote.h"
#include "tallyglow/collect/reading/json_repair.h"
#include "tallyglow/collect/reading/skipped_lines.h"

namespace collect {
namespace {

// One parser for the whole run: it keeps its buffers between lines and files.
simdjson::dom::parser& sharedParser() {
  static thread_local simdjson::dom::parser parser;
  return parser;
}

std::unique_ptr<char[]> allocate(size_t capacity) {
  return std::make_unique_for_overwrite<char[]>(capacity + simdjson::SIMDJSON_PADDING);
}

// The largest line buffer so far, handed from one file's reader to the next,
// so that reading thousands of files does not allocate and fault in a fresh
// buffer for each.
struct SpareBuffer {
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
};

SpareBuffer& spareBuffer() {
  static thread_local SpareBuffer spare;
  return spare;
}

}  // namespace

base::Result<JsonlReader> JsonlReader::open(const std::string& path, const ResumePoint* from) {
  // Non-blocking, so that a FIFO named like a transcript cannot hang the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::fail(base::Error::fromErrno(errno, "open", path));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::failf("open {}: not a regular file", path);
  }
  JsonlReader reader(fd, path);
  reader.m_file = fileIdentity(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  if (from == nullptr) return reader;
  // Checked on the file as it is open now: whatever the scan saw, the bytes
  // read from here are this file's.
  if (from->File != reader.m_file) return base::fail(resumeRefused(path, "another file"));
  if (from->Offset < 0 || from->Offset > static_cast<int64_t>(st.st_size)) {
    return base::fail(resumeRefused(path, "the file is shorter"));
  }
  auto digest = digestAt(fd, from->Offset);
  if (!digest || *digest != from->Digest) return base::fail(resumeRefused(path, "the file changed before the point"));
  if (::lseek(fd, from->Offset, SEEK_SET) != from->Offset) return base::fail(base::Error::fromErrno(errno, "seek", path));
  reader.m_readTotal = reader.m_consumed = from->Offset;
  reader.m_lineNumber = reader.m_linesConsumed = from->Lines;
  return reader;
}

std::optional<ResumePoint> JsonlReader::endPoint() const {
  if (m_error || !m_eof || m_start != m_end) return std::nullopt;
  auto digest = digestAt(m_fd, m_consumed);
  if (!digest) return std::nullopt;
  return ResumePoint{m_file, m_consumed, m_linesConsumed, std::move(*digest), {}};
}

JsonlReader::JsonlReader(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
  SpareBuffer& spare = spareBuffer();
  if (spare.buffer) {
    m_buffer = std::move(spare.buffer);
    m_capacity = spare.capacity;
  } else {
    m_buffer = allocate(kInitialLineBuffer);
    m_capacity = kInitialLineBuffer;
  }
}

JsonlReader::JsonlReader(JsonlReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_buffer(std::move(other.m_buffer)), m_capacity(other.m_capacity), m_start(other.m_start),
      m_end(other.m_end), m_searched(other.m_searched), m_eof(other.m_eof), m_line(other.m_line), m_lineNumber(other.m_lineNumber),
      m_readTotal(other.m_readTotal), m_consumed(other.m_consumed), m_linesConsumed(other.m_linesConsumed),
      m_unterminated(other.m_unterminated), m_file(std::move(other.m_file)), m_error(std::move(other.m_error)) {}

JsonlReader::~JsonlReader() {
  if (m_fd >= 0) ::close(m_fd);
  SpareBuffer& spare = spareBuffer();
  if (m_buffer && m_capacity >= spare.capacity) {
    spare.buffer = std::move(m_buffer);
    spare.capacity = m_capacity;
  }
}

bool JsonlReader::fill() {
  if (m_start > 0) {
    std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
  }
  if (m_end == m_capacity) {
    if (m_capacity >= kMaxLineBuffer) return skipLongLine();
    const size_t grown = std::min(m_capacity * 2, kMaxLineBuffer);
    auto bigger = allocate(grown);
    std::memcpy(bigger.get(), m_buffer.get(), m_end);
    m_buffer = std::move(bigger);
    m_capacity = grown;
  }
  for (;;) {
    const size_t chunk = m_readTotal == 0 ? kFirstReadChunk : kReadChunk;
    const ssize_t n = ::read(m_fd, m_buffer.get() + m_end, std::min(m_capacity - m_end, chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = base::Error::fromErrno(errno, "read", m_path);
      return false;
    }
    if (n == 0) m_eof = true;
    m_end += static_cast<size_t>(n);
    m_readTotal += n;
    return true;
  }
}

// The buffer holds the first kMaxLineBuffer bytes of one line: the rest is
// read through in buffer-sized pieces, held nowhere, up to its line end.
bool JsonlReader::skipLongLine() {
  int64_t bytes = static_cast<int64_t>(m_end);
  m_start = m_end = m_searched = 0;
  for (;;) {
    const ssize_t n = ::read(m_fd, m_buffer.get(), m_capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = base::Error::fromErrno(errno, "read", m_path);
      return false;
    }
    if (n == 0) {
      m_eof = true;
      break;
    }
    m_readTotal += n;
    const auto* newline = static_cast<const char*>(std::memchr(m_buffer.get(), '\n', static_cast<size_t>(n)));
    if (newline != nullptr) {
      const size_t length = static_cast<size_t>(newline - m_buffer.get());
      bytes += static_cast<int64_t>(length);
      m_start = length + 1;
      m_end = static_cast<size_t>(n);
      m_consumed = m_readTotal - static_cast<int64_t>(m_end - m_start);
      m_linesConsumed = m_lineNumber + 1;
      break;
    }
    bytes += n;
  }
  SkippedLines::note(m_path, SkippedLine{++m_lineNumber, bytes});
  return true;
}

bool JsonlReader::next() {
  for (;;) {
    if (m_error) return false;
    char* data = m_buffer.get();
    const size_t available = m_end - m_start;
    if (available > m_searched) {
      auto* newline = static_cast<char*>(std::memchr(data + m_start + m_searched, '\n', available - m_searched));
      m_searched = newline == nullptr ? available : 0;
      if (newline != nullptr) {
        size_t length = static_cast<size_t>(newline - (data + m_start));
        m_line = std::string_view(data + m_start, length);
        m_start += length + 1;
        m_consumed = m_readTotal - static_cast<int64_t>(m_end - m_start);
        if (!m_line.empty() && m_line.back() == '\r') m_line.remove_suffix(1);
        m_linesConsumed = ++m_lineNumber;
        return true;
      }
    }
    if (m_eof) {
      if (available == 0) return false;
      m_line = std::string_view(data + m_start, available);
      m_start = m_end;
      m_searched = 0;
      if (m_line.back() == '\r') m_line.remove_suffix(1);
      ++m_lineNumber;
      m_unterminated = true;
      return true;
    }
    if (!fill()) return false;
  }
}

std::optional<Value> decodeLine(std::string_view line, size_t readable) {
  simdjson::dom::element element;
  const bool copy = readable < line.size() + simdjson::SIMDJSON_PADDING;
  if (sharedParser().parse(line.data(), line.size(), copy).get(element) != simdjson::SUCCESS) {
    // Only a line that fails is looked at again: valid lines pay nothing.
    static thread_local std::string repaired;
    if (!repairJsonText(line, repaired)) return std::nullopt;
    if (sharedParser().parse(repaired.data(), repaired.size(), true).get(element) != simdjson::SUCCESS) {
      return std::nullopt;
    }
  }
  if (element.type() == simdjson::dom::element_type::NULL_VALUE) return Value();
  if (element.type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
  return Value(element);
}

std::optional<Value> JsonlReader::decode() { return decodeLine(m_line, readable()); }

size_t JsonlReader::readable() const {
  return static_cast<size_t>(m_buffer.get() + m_capacity + simdjson::SIMDJSON_PADDING - m_line.data());
}

base::Status readLines(const std::string& path, std::string_view what, const WordFilter& words,
                       const LineVisitor& visit, ResumableRead* resumable) {
  auto reader = JsonlReader::open(path, resumable != nullptr ? resumable->From : nullptr);
  if (!reader) return base::wrapFail(fmt::format("open {} file {}", what, base::quote(path)), reader.error());
  bool stopped = false;
  std::optional<std::string> state;
  while (reader->next()) {
    // A last line still being written is read again next time, from the
    // state before it.
    if (resumable != nullptr && reader->unterminated() && resumable->State) state = resumable->State();
    if (!referenceParse() && !words.mayHold(reader->line())) continue;
    auto flow = visit(reader->line(), reader->readable());
    if (!flow) return base::fail(flow.error());
    if (*flow == Flow::stop) {
      stopped = true;
      break;
    }
  }
  if (reader->failed()) {
    return base::wrapFail(fmt::format("scan {} file {}", what, base::quote(path)), reader->error());
  }
  if (resumable != nullptr && !stopped && resumable->State) {
    resumable->End = reader->endPoint();
    if (resumable->End) resumable->End->State = state ? std::move(*state) : resumable->State();
  }
  return {};
}

base::Status readObjectLines(const std::string& path, std::string_view what, const WordFilter& words,
                             const ObjectVisitor& visit, ResumableRead* resumable) {
  return readLines(
      path, what, words,
      [&](std::string_view line, size_t readable) -> base::Result<Flow> {
        const auto object = decodeLine(line, readable);
        if (!object) return Flow::next;
        return visit(*object);
      },
      resumable);
}

}  // namespace collect
