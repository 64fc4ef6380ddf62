#include "base/digest.h"

#include <cstdint>

#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

// Nettle rather than OpenSSL's libcrypto: every run of the program loads
// the digest library, and binding libcrypto's 4,000 symbols took 0.7 ms of
// each start (a tenth of a warm collect). Nettle picks the processor's SHA
// instructions at run time too, and hashes a reply's identity in less time
// than OpenSSL's EVP calls.

namespace base {
namespace {

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

void hexInto(std::string& hex, const uint8_t* digest, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  hex.resize(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
}

}  // namespace

std::string sha1HexJoined(std::initializer_list<std::string_view> parts, char separator) {
  std::string hex;
  sha1HexJoinedInto(hex, parts, separator);
  return hex;
}

void sha1HexJoinedInto(std::string& hex, std::initializer_list<std::string_view> parts, char separator) {
  sha1_ctx context;
  sha1_init(&context);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) sha1_update(&context, 1, reinterpret_cast<const uint8_t*>(&separator));
    sha1_update(&context, part.size(), bytes(part));
    first = false;
  }
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&context, sizeof digest, digest);
  hexInto(hex, digest, sizeof digest);
}

std::string sha1Hex(std::string_view data) { return sha1HexJoined({data}, '|'); }

std::string sha256Base64(std::string_view data) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, data.size(), bytes(data));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string text(BASE64_ENCODE_RAW_LENGTH(sizeof digest), '\0');
  base64_encode_raw(text.data(), sizeof digest, digest);
  return text;
}

}  // namespace base
