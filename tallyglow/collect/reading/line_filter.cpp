#include "tallyglow/collect/reading/line_filter.h"

#include <atomic>
#include <cstring>

#include "tallyglow/collect/reading/byte_scan.h"

namespace collect {

namespace {
std::atomic<bool> g_referenceParse{false};

// How common a byte is in transcripts (JSON of prose, code and tool
// output): higher is rarer. Only the search's speed depends on it.
int rarity(unsigned char c) {
  static constexpr std::string_view kCommonFirst = " e\"tanoisrl:hd,cu.mpfgy0-w1b2/v_k3\\45x6789q{}jz[]";
  const size_t at = kCommonFirst.find(static_cast<char>(c));
  if (at != std::string_view::npos) return static_cast<int>(at);
  if (c >= 'A' && c <= 'Z') return 30;  // about as common as 'w'
  return 64;
}
}  // namespace

bool referenceParse() { return g_referenceParse.load(std::memory_order_relaxed); }
void setReferenceParse(bool on) { g_referenceParse.store(on, std::memory_order_relaxed); }

size_t findWord(std::string_view text, std::string_view needle, size_t from) {
  return findWord(text, needle, rareAnchors(needle), from);
}

size_t findWord(std::string_view text, std::string_view needle, WordAnchors anchors, size_t from) {
  const size_t k = needle.size();
  if (k < 2 || text.size() < k || from > text.size() - k) {
    if (k < 2 && from <= text.size()) return text.find(needle, from);
    return std::string_view::npos;
  }
  const char* data = text.data();
  const size_t last = text.size() - k;  // the last possible start
  const char first = needle[anchors.First];
  const char second = needle[anchors.Second];
  size_t i = from;
  // 64 starts at a time, candidates where both anchors match; only those
  // are compared in full (a two-byte word is its anchors).
  for (; i + 63 + k <= text.size(); i += 64) {
    uint64_t mask = positionsOf(data + i + anchors.First, first) & positionsOf(data + i + anchors.Second, second);
    while (mask != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctzll(mask));
      if (k == 2 || std::memcmp(data + i + bit, needle.data(), k) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
  for (; i <= last; ++i) {
    if (data[i + anchors.First] == first && std::memcmp(data + i, needle.data(), k) == 0) return i;
  }
  return std::string_view::npos;
}

WordAnchors rareAnchors(std::string_view word) {
  if (word.size() < 2) return {};
  // The rarest byte, then the rarest at another place.
  const auto rarest = [&](size_t skip) {
    size_t best = skip == 0 ? 1 : 0;
    for (size_t i = 0; i < word.size(); ++i) {
      if (i != skip && rarity(static_cast<unsigned char>(word[i])) > rarity(static_cast<unsigned char>(word[best]))) {
        best = i;
      }
    }
    return best;
  };
  const size_t one = rarest(word.size());
  const size_t other = rarest(one);
  return {std::min(one, other), std::max(one, other)};
}

WordFilter::WordFilter(std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    m_words.emplace_back(word);
    m_anchors.push_back(rareAnchors(word));
    for (char c : word) m_letters[static_cast<unsigned char>(c) & 0x7F] = true;
  }
}

bool WordFilter::mayHold(std::string_view line) const {
  for (size_t i = 0; i < m_words.size(); ++i) {
    if (findWord(line, m_words[i], m_anchors[i]) != std::string_view::npos) return true;
  }
  // An escape of anything but a letter of the words (a control character,
  // say) cannot help spell them; a malformed one is treated as if it could.
  // A "\u" after an escaped backslash is taken for an escape too, which only
  // ever parses a line more.
  constexpr std::string_view kEscape = "\\u";
  for (size_t at = findWord(line, kEscape, {}); at != std::string_view::npos; at = findWord(line, kEscape, {}, at + 2)) {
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
