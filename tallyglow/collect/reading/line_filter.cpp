#include "tallyglow/collect/reading/line_filter.h"

#include <atomic>
#include <cstring>

#include "tallyglow/collect/reading/byte_scan.h"

namespace collect {

namespace {
std::atomic<bool> g_referenceParse{false};
}  // namespace

bool referenceParse() { return g_referenceParse.load(std::memory_order_relaxed); }
void setReferenceParse(bool on) { g_referenceParse.store(on, std::memory_order_relaxed); }

size_t findWord(std::string_view text, std::string_view needle, size_t from) {
  const size_t k = needle.size();
  if (k < 2 || text.size() < k || from > text.size() - k) {
    if (k < 2 && from <= text.size()) return text.find(needle, from);
    return std::string_view::npos;
  }
  const char* data = text.data();
  const size_t last = text.size() - k;  // the last possible start
  size_t i = from;
  // 64 starts at a time, candidates where the first and the last byte of
  // the needle both match; only those are compared in full.
  for (; i + 63 + k <= text.size(); i += 64) {
    uint64_t mask = positionsOf(data + i, needle.front()) & positionsOf(data + i + k - 1, needle.back());
    while (mask != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctzll(mask));
      if (std::memcmp(data + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
  for (; i <= last; ++i) {
    if (data[i] == needle.front() && std::memcmp(data + i + 1, needle.data() + 1, k - 1) == 0) return i;
  }
  return std::string_view::npos;
}

WordFilter::WordFilter(std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    m_words.emplace_back(word);
    for (char c : word) m_letters[static_cast<unsigned char>(c) & 0x7F] = true;
  }
}

bool WordFilter::mayHold(std::string_view line) const {
  for (const std::string& word : m_words) {
    if (findWord(line, word) != std::string_view::npos) return true;
  }
  // An escape of anything but a letter of the words (a control character,
  // say) cannot help spell them; a malformed one is treated as if it could.
  // A "\u" after an escaped backslash is taken for an escape too, which only
  // ever parses a line more.
  for (size_t at = findWord(line, "\\u"); at != std::string_view::npos; at = findWord(line, "\\u", at + 2)) {
    if (line.size() - at < 6) return true;
    int codePoint = 0;
    for (size_t i = 2; i < 6; ++i) {
      const int digit = kHexDigitValue[static_cast<unsigned char>(line[at + i])];
      if (digit < 0) return true;
      codePoint = codePoint * 16 + digit;
    }
    if (codePoint < 128 && m_letters[codePoint]) return true;
  }
  return false;
}

}  // namespace collect
