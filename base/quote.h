#pragma once
// The %q quoting used in every message: the text in double quotes, with
// backslash escapes for quotes, backslashes, control characters and bytes
// that are not valid UTF-8. Printable non-ASCII characters stay as they are.

#include <string>
#include <string_view>

namespace base {

std::string quote(std::string_view text);

// Decodes one UTF-8 character at the start of text. Returns its code point
// and sets width; an invalid or truncated sequence returns -1 with width 1.
char32_t decodeUtf8(std::string_view text, int& width, bool& valid);

void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace base
