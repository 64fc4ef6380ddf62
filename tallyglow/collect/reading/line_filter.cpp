#include "tallyglow/collect/reading/line_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "tallyglow/collect/reading/byte_scan.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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
  for (const PairGroup& group : m_groups) {
    m_firsts += group.First;
    m_seconds.push_back(group.Seconds);
    m_mostSeconds = std::max(m_mostSeconds, group.Seconds.size());
  }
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

namespace {

#if defined(__x86_64__)
constexpr size_t kMaxGroups = 8;

// The positions of `byte` among the 64 bytes of `blocks`, one bit each.
__attribute__((target("avx2"))) inline uint64_t positionsIn(const __m256i* blocks, __m256i byte) {
  const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(blocks[0], byte)));
  const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(blocks[1], byte)));
  return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}

// The block scan of mayHold where the processor has AVX2 (chosen at run
// time; a build for the baseline x86-64 has only SSE2): from `i` on, 64
// places at a time, each of their bytes loaded once and compared with every
// byte looked for, without a branch until a pair stands, until
// `holds` finds a word where a group's first byte stands with one of its
// second bytes after it (true), or fewer than 65 bytes are left (false, `i`
// where the scan stopped).
// This is the scan for Groups groups of at most Seconds second bytes: the bytes
// looked for are broadcast once and stay in registers, and the loops over
// them unroll (a group with fewer second bytes repeats its last).
template <size_t Groups, size_t Seconds, class Holds>
__attribute__((target("avx2"))) bool scanBlocksAvx2(const char* data, size_t size, size_t& i,
                                                    const std::string& firsts,
                                                    const std::vector<std::string>& seconds, const Holds& holds) {
  __m256i first[Groups];
  __m256i second[Groups][Seconds];
  for (size_t g = 0; g < Groups; ++g) {
    first[g] = _mm256_set1_epi8(firsts[g]);
    for (size_t s = 0; s < Seconds; ++s) second[g][s] = _mm256_set1_epi8(seconds[g][std::min(s, seconds[g].size() - 1)]);
  }
  for (; i + 65 <= size; i += 64) {
    __m256i at[2], after[2];
    for (int part = 0; part < 2; ++part) {
      at[part] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32 * part));
      after[part] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1 + 32 * part));
    }
    uint64_t masks[Groups];
    uint64_t any = 0;
    for (size_t g = 0; g < Groups; ++g) {
      uint64_t follows = 0;
      for (size_t s = 0; s < Seconds; ++s) follows |= positionsIn(after, second[g][s]);
      masks[g] = positionsIn(at, first[g]) & follows;
      any |= masks[g];
    }
    if (any == 0) continue;
    for (size_t g = 0; g < Groups; ++g) {
      for (uint64_t mask = masks[g]; mask != 0; mask &= mask - 1) {
        if (holds(g, i + static_cast<size_t>(__builtin_ctzll(mask)))) return true;
      }
    }
  }
  return false;
}

// The filters' own shapes (two or three groups of one or two second bytes)
// have a scan each; any other of up to eight groups and four second bytes
// takes the widest, and more second bytes leave the line to the narrow scan.
template <class Holds>
bool scanBlocksAvx2(const char* data, size_t size, size_t& i, const std::string& firsts,
                    const std::vector<std::string>& seconds, size_t most, const Holds& holds) {
  const auto scan = [&]<size_t Groups, size_t Seconds>() {
    return scanBlocksAvx2<Groups, Seconds>(data, size, i, firsts, seconds, holds);
  };
  switch (firsts.size() * 16 + std::min<size_t>(most, 4)) {
    case 2 * 16 + 1: return scan.template operator()<2, 1>();
    case 2 * 16 + 2: return scan.template operator()<2, 2>();
    case 3 * 16 + 1: return scan.template operator()<3, 1>();
    case 3 * 16 + 2: return scan.template operator()<3, 2>();
    default: break;
  }
  if (most > 4) return false;  // the narrow scan takes the line
  switch (firsts.size()) {
    case 1: return scan.template operator()<1, 4>();
    case 2: return scan.template operator()<2, 4>();
    case 3: return scan.template operator()<3, 4>();
    case 4: return scan.template operator()<4, 4>();
    case 5: return scan.template operator()<5, 4>();
    case 6: return scan.template operator()<6, 4>();
    case 7: return scan.template operator()<7, 4>();
    default: return scan.template operator()<8, 4>();
  }
}

// Asked of the processor itself, and only once a line is scanned: the
// compiler's own check asks at every start, a dozen CPUID instructions that
// a virtual machine traps at about 3 µs each, before a warm collect that
// scans no line at all.
bool processorHasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  // The system must save the vector registers' upper halves.
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0;
}
#else
bool processorHasAvx2() { return false; }
#endif

enum WideScan : int { kUnasked = -1, kNarrow = 0, kWide = 1 };
std::atomic<int> g_wideScan{kUnasked};

bool wideScan() {
  int wide = g_wideScan.load(std::memory_order_relaxed);
  if (wide == kUnasked) {
    wide = processorHasAvx2() ? kWide : kNarrow;
    int unasked = kUnasked;
    // A test's choice made meanwhile stands.
    if (!g_wideScan.compare_exchange_strong(unasked, wide, std::memory_order_relaxed)) wide = unasked;
  }
  return wide == kWide;
}

}  // namespace

bool wideWordScanAvailable() { return processorHasAvx2(); }

void setWideWordScan(bool on) {
  g_wideScan.store(on && processorHasAvx2() ? kWide : kNarrow, std::memory_order_relaxed);
}

bool WordFilter::mayHold(std::string_view line) const {
  const char* data = line.data();
  size_t i = 0;
#if defined(__x86_64__)
  if (m_groups.size() <= kMaxGroups && wideScan()) {
    const auto holds = [&](size_t group, size_t at) { return holdsAt(m_groups[group], line, at); };
    if (scanBlocksAvx2(data, line.size(), i, m_firsts, m_seconds, m_mostSeconds, holds)) return true;
  }
#endif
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
