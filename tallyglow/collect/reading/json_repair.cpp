#include "tallyglow/collect/reading/json_repair.h"

#include <cstdint>

namespace collect {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEscapedReplacement = "\\ufffd";

// The length of the valid UTF-8 sequence at the start of text, or 0.
size_t validSequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The value of a \uXXXX escape at the start of text, or -1.
int escapeValue(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return -1;
  int value = 0;
  for (size_t i = 2; i < 6; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(int value) { return value >= 0xD800 && value <= 0xDBFF; }
bool isLowSurrogate(int value) { return value >= 0xDC00 && value <= 0xDFFF; }

}  // namespace

bool repairJsonText(std::string_view line, std::string& repaired) {
  repaired.clear();
  repaired.reserve(line.size() + 16);
  bool changed = false;
  size_t i = 0;
  while (i < line.size()) {
    const std::string_view rest = line.substr(i);
    if (rest[0] == '\\' && rest.size() >= 2) {
      const int value = escapeValue(rest);
      if (value >= 0 && isHighSurrogate(value) && isLowSurrogate(escapeValue(rest.substr(6)))) {
        repaired += rest.substr(0, 12);  // a proper pair
        i += 12;
      } else if (value >= 0 && (isHighSurrogate(value) || isLowSurrogate(value))) {
        repaired += kEscapedReplacement;
        changed = true;
        i += 6;
      } else {
        repaired += rest.substr(0, 2);  // any other escape: its second byte is never a quote's end
        i += 2;
      }
      continue;
    }
    const size_t length = validSequence(rest);
    if (length == 0) {
      repaired += kReplacement;
      changed = true;
      i += 1;
    } else {
      repaired += rest.substr(0, length);
      i += length;
    }
  }
  return changed;
}

}  // namespace collect
