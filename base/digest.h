#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// SHA-1 of the bytes, as 40 lower-case hexadecimal digits.
std::string sha1Hex(std::string_view data);

// SHA-1 of the parts joined with `separator`, as sha1Hex of the joined text
// gives it, without joining them first.
std::string sha1HexJoined(std::initializer_list<std::string_view> parts, char separator);
// The same into `hex`, whose memory is reused (a reader fills millions).
void sha1HexJoinedInto(std::string& hex, std::initializer_list<std::string_view> parts, char separator);

// SHA-256 of the bytes in standard base64 (as a content security policy names a script).
std::string sha256Base64(std::string_view data);

}  // namespace base
