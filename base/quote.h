#pragma once
// The %q quoting used in every message: the text in double quotes, with
// backslash escapes for quotes, backslashes, control characters and bytes
// that are not valid UTF-8. Printable non-ASCII characters stay as they are.

#include <string>
#include <string_view>

namespace base {

std::string quote(std::string_view text);

// A name from a file anyone may have written, fit for a terminal or a
// list: as it is when quote() would only add the quotes, else quoted.
std::string quoteIfNeeded(std::string_view text);

// Decodes one UTF-8 character at the start of text: returns its code point,
// sets width to its length and valid to true. An invalid or truncated
// sequence (overlong, a surrogate, beyond U+10FFFF) returns U+FFFD with
// width 1 and valid false, so the caller can step past one byte.
char32_t decodeUtf8(std::string_view text, int& width, bool& valid);

void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace base
