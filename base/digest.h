#pragma once

#include <string>
#include <string_view>

namespace base {

// SHA-1 of the bytes, as 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view data);

// SHA-256 of the bytes in standard base64 (as a content security policy names a script).
std::string sha256Base64(std::string_view data);

}  // namespace base
