#include "base/digest.h"

#include <memory>

#include <openssl/evp.h>

namespace base {
namespace {

// Identities are hashed per reply, millions per collect: the algorithm is
// looked up once and each thread keeps its context, where EVP_Digest would
// fetch the one and make the other on every call.
const EVP_MD* sha1Algorithm() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return algorithm;
}

EVP_MD_CTX* threadContext() {
  static thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                            &EVP_MD_CTX_free);
  return context.get();
}

void hexInto(std::string& hex, const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  hex.resize(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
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
  EVP_MD_CTX* context = threadContext();
  const EVP_MD* algorithm = sha1Algorithm();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (context == nullptr || algorithm == nullptr || EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
    // No provider or no memory: the one-shot call, which finds its own.
    std::string joined;
    bool first = true;
    for (std::string_view part : parts) {
      if (!first) joined += separator;
      joined += part;
      first = false;
    }
    EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr);
    hexInto(hex, digest, length);
    return;
  }
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) EVP_DigestUpdate(context, &separator, 1);
    EVP_DigestUpdate(context, part.data(), part.size());
    first = false;
  }
  EVP_DigestFinal_ex(context, digest, &length);
  hexInto(hex, digest, length);
}

std::string sha1Hex(std::string_view data) { return sha1HexJoined({data}, '|'); }

std::string sha256Base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(length));
  text.resize(static_cast<size_t>(written));
  return text;
}

}  // namespace base
