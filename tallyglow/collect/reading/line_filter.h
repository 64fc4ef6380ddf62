#pragma once
// The exact shortcut past lines that cannot matter to a reader. A reader only
// acts on lines whose "type" (or another key) decodes to one of a few words.
// In JSON text such a word is written either as it is or with some of its
// letters as \u escapes, so a line that holds none of the words and no \u
// escape of one of their letters cannot produce anything, whatever else it
// holds, and need not be parsed. Every other line is parsed in full, so the
// shortcut never changes a result.
//
//   static const WordFilter kAssistant({"assistant"});
//   if (!referenceParse() && !kAssistant.mayHold(line)) continue;

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace collect {

// Off, the readers take the shortcut, and those that can read only the
// keys they use do so. On, every line (and every OpenCode part) is parsed in
// full: the reference that the tests hold the shortcuts to. Only tests
// switch it on (tests/collect/reference_parse.h).
bool referenceParse();
void setReferenceParse(bool on);

// The word test scans 64 bytes with AVX2 where the processor has it, and
// with the baseline's SSE2 otherwise. Only tests switch the wide scan off
// (both must give the same answers); on, it is used only where it can be.
void setWideWordScan(bool on);
// Whether the processor, and the system with it, can take the wide scan.
bool wideWordScanAvailable();

class WordFilter {
 public:
  explicit WordFilter(std::initializer_list<std::string_view> words);

  // False only when the line provably cannot hold any of the words as a
  // decoded JSON string.
  bool mayHold(std::string_view line) const;

 private:
  // Each word (and the escape "\u") is looked for at a pair of adjacent
  // bytes of it, its rarest in transcripts; pairs that begin with the same
  // byte are looked for together ("_m" and "_c" in session_meta,
  // turn_context and token_count), so a line is scanned once, 64 bytes at
  // a time, and compared in full only where a pair stands.
  struct Pair {
    char Second;
    size_t Word;    // into m_words, or kEscape
    size_t Offset;  // of the pair in the word
  };
  struct PairGroup {
    char First;
    std::string Seconds;  // each once
    std::vector<Pair> Pairs;
  };
  static constexpr size_t kEscape = static_cast<size_t>(-1);

  bool holdsAt(const PairGroup& group, std::string_view line, size_t at) const;

  std::vector<std::string> m_words;
  std::vector<PairGroup> m_groups;
  // The groups' first bytes and second bytes, in their order, for the scan.
  std::string m_firsts;
  std::vector<std::string> m_seconds;
  size_t m_mostSeconds = 1;  // the most second bytes of a group
  bool m_letters[128] = {};
};

}  // namespace collect
