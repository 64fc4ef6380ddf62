#pragma once

#include <string>
#include <string_view>

namespace exporter {

// A JSON string literal: quotes, backslashes and control characters escaped,
// "<", ">" and "&" written as \u003c, \u003e and \u0026, U+2028 and U+2029
// escaped, and invalid UTF-8 replaced by U+FFFD.
std::string jsonString(std::string_view text);

}  // namespace exporter
