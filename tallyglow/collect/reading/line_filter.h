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

// Two places in a word, its rarest bytes in the text that transcripts hold:
// a search looks for both at once, so that few places are compared in full.
struct WordAnchors {
  size_t First = 0;
  size_t Second = 1;
};
WordAnchors rareAnchors(std::string_view word);

class WordFilter {
 public:
  explicit WordFilter(std::initializer_list<std::string_view> words);

  // False only when the line provably cannot hold any of the words as a
  // decoded JSON string.
  bool mayHold(std::string_view line) const;

 private:
  std::vector<std::string> m_words;
  std::vector<WordAnchors> m_anchors;
  bool m_letters[128] = {};
};

// The position of the first occurrence of needle (two bytes or more) in
// text at or after `from`, or npos. Scans 64 bytes at a time.
size_t findWord(std::string_view text, std::string_view needle, size_t from = 0);
size_t findWord(std::string_view text, std::string_view needle, WordAnchors anchors, size_t from = 0);

}  // namespace collect
