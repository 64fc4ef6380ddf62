#include "tallyglow/collect/reading/line_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

WordFilter::WordFilter(std::initializer_list<std::string_view> words) {
  const auto addPair = [&](char first, const Pair& pair) {
    auto group = std::find_if(m_groups.begin(), m_groups.end(), [&](const PairGroup& g) { return g.First == first; });
    if (group == m_groups.end()) group = m_groups.insert(m_groups.end(), PairGroup{first, {}, {}});
    if (group->Seconds.find(pair.Second) == std::string::npos) group->Seconds += pair.Second;
    group->Pairs.push_back(pair);
  };
  for (std::string_view word : words) {
    if (word.size() < 2) std::abort();  // a filter's words are written in the code, never this short
    m_words.emplace_back(word);
    for (char c : word) m_letters[static_cast<unsigned char>(c) & 0x7F] = true;
    size_t best = 0;
    const auto pairRarity = [&](size_t at) {
      return rarity(static_cast<unsigned char>(word[at])) + rarity(static_cast<unsigned char>(word[at + 1]));
    };
    for (size_t at = 1; at + 1 < word.size(); ++at) {
      if (pairRarity(at) > pairRarity(best)) best = at;
    }
    addPair(word[best], Pair{word[best + 1], m_words.size() - 1, best});
  }
  addPair('\\', Pair{'u', kEscape, 0});
}

// Whether a word stands where the group's first byte is, or a "\u" escape
// that may spell one: an escape of anything but a letter of the words (a
// control character, say) cannot help spell them; a malformed one is
// treated as if it could. A "\u" after an escaped backslash is taken for an
// escape too, which only ever parses a line more.
bool WordFilter::holdsAt(const PairGroup& group, std::string_view line, size_t at) const {
  for (const Pair& pair : group.Pairs) {
    if (line[at + 1] != pair.Second) continue;
    if (pair.Word == kEscape) {
      if (line.size() - at < 6) return true;
      int codePoint = 0;
      for (size_t i = 2; i < 6; ++i) {
        const int digit = kHexDigitValue[static_cast<unsigned char>(line[at + i])];
        if (digit < 0) return true;
        codePoint = codePoint * 16 + digit;
      }
      if (codePoint < 128 && m_letters[codePoint]) return true;
      continue;
    }
    const std::string& word = m_words[pair.Word];
    if (at >= pair.Offset && line.substr(at - pair.Offset, word.size()) == word) return true;
  }
  return false;
}

bool WordFilter::mayHold(std::string_view line) const {
  const char* data = line.data();
  size_t i = 0;
  // 64 places at a time: where a group's first byte stands with one of its
  // second bytes after it.
  for (; i + 65 <= line.size(); i += 64) {
    for (const PairGroup& group : m_groups) {
      uint64_t seconds = 0;
      for (const char second : group.Seconds) seconds |= positionsOf(data + i + 1, second);
      uint64_t mask = positionsOf(data + i, group.First) & seconds;
      while (mask != 0) {
        if (holdsAt(group, line, i + static_cast<size_t>(__builtin_ctzll(mask)))) return true;
        mask &= mask - 1;
      }
    }
  }
  for (; i + 1 < line.size(); ++i) {
    for (const PairGroup& group : m_groups) {
      if (data[i] == group.First && holdsAt(group, line, i)) return true;
    }
  }
  return false;
}

}  // namespace collect
