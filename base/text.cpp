#include "base/text.h"

#include <cmath>
#include <cstdio>

#include "base/quote.h"

namespace base {
namespace {

bool inXmlRange(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string oneDecimal(double value, char suffix) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f%c", value, suffix);
  return buffer;
}

}  // namespace

std::string escapeXML(std::string_view text, XmlQuotes quotes) {
  const bool named = quotes == XmlQuotes::named;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    int width = 1;
    bool valid = false;
    char32_t r = decodeUtf8(text, width, valid);
    text.remove_prefix(static_cast<size_t>(width));
    if (!valid || !inXmlRange(r)) r = 0xFFFD;
    switch (r) {
      case '"': out += named ? "&quot;" : "&#34;"; break;
      case '\'': out += named ? "&apos;" : "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: appendUtf8(out, r);
    }
  }
  return out;
}

std::string compactCount(int64_t value) {
  const double magnitude = std::fabs(static_cast<double>(value));
  const double v = static_cast<double>(value);
  if (magnitude >= 1e9) return oneDecimal(v / 1e9, 'B');
  if (magnitude >= 1e6) return oneDecimal(v / 1e6, 'M');
  if (magnitude >= 1e3) return oneDecimal(v / 1e3, 'K');
  return std::to_string(value);
}

}  // namespace base
