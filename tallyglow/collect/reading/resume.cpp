#include "tallyglow/collect/reading/resume.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/digest.h"
#include "base/quote.h"

namespace collect {
namespace {

constexpr int64_t kDigestWindow = 4096;
constexpr std::string_view kRefused = "resume refused";

thread_local ResumeScope* t_scope = nullptr;

base::Status readAt(int fd, int64_t offset, int64_t length, std::string& into) {
  const size_t start = into.size();
  into.resize(start + static_cast<size_t>(length));
  int64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd, into.data() + start + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::Error::fromErrno(errno, "read", ""));
    if (n == 0) return base::fail("the file is shorter than its resume point");
    done += n;
  }
  return {};
}

}  // namespace

std::string fileIdentity(uint64_t device, uint64_t inode) {
  return fmt::format("{}:{}", device, inode);
}

base::Result<std::string> digestAt(int fd, int64_t offset) {
  std::string bytes;
  const int64_t head = std::min(offset, kDigestWindow);
  const int64_t tail = std::min(offset, kDigestWindow);
  if (auto read = readAt(fd, 0, head, bytes); !read) return base::fail(read.error());
  if (auto read = readAt(fd, offset - tail, tail, bytes); !read) return base::fail(read.error());
  return fmt::format("{}:{}", offset, base::sha1Hex(bytes));
}

base::Error resumeRefused(const std::string& path, std::string_view why) {
  return base::Error(fmt::format("{} for {}: {}", kRefused, base::quote(path), why));
}

bool isResumeRefused(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message().starts_with(kRefused)) return true;
  }
  return false;
}

ResumeScope::ResumeScope(std::string path, std::optional<ResumePoint> from)
    : m_path(std::move(path)), m_from(std::move(from)), m_outer(t_scope) {
  t_scope = this;
}

ResumeScope::~ResumeScope() {
  t_scope = m_outer;
}

const ResumePoint* ResumeScope::from(const std::string& path) {
  if (t_scope == nullptr || t_scope->m_path != path || !t_scope->m_from) return nullptr;
  return &*t_scope->m_from;
}

void ResumeScope::ended(const std::string& path, ResumePoint end) {
  if (t_scope != nullptr && t_scope->m_path == path) t_scope->m_end = std::move(end);
}

void ResumeScope::awaitParent(const std::string& path, std::optional<AwaitedParent> parent) {
  if (t_scope != nullptr && t_scope->m_path == path) t_scope->m_awaited = std::move(parent);
}

std::optional<ResumePoint> ResumeScope::take() {
  return std::exchange(m_end, std::nullopt);
}

std::optional<std::optional<AwaitedParent>> ResumeScope::takeAwaited() {
  return std::exchange(m_awaited, std::nullopt);
}

void StateWriter::integer(int64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  m_bytes.append(bytes, sizeof bytes);
}

void StateWriter::text(std::string_view value) {
  integer(static_cast<int64_t>(value.size()));
  m_bytes.append(value);
}

bool StateReader::integer(int64_t& value) {
  if (m_bytes.size() < sizeof value) {
    m_bytes = {};
    return false;
  }
  std::memcpy(&value, m_bytes.data(), sizeof value);
  m_bytes.remove_prefix(sizeof value);
  return true;
}

bool StateReader::text(std::string& value) {
  int64_t size = 0;
  if (!integer(size) || size < 0 || static_cast<uint64_t>(size) > m_bytes.size()) {
    m_bytes = {};
    return false;
  }
  value.assign(m_bytes.substr(0, static_cast<size_t>(size)));
  m_bytes.remove_prefix(static_cast<size_t>(size));
  return true;
}

uint64_t stableHash(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace collect
