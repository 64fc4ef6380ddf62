#include "tallyglow/export/json_text.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace exporter {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    int width = 1;
    bool valid = false;
    const char32_t r = base::decodeUtf8(text, width, valid);
    text.remove_prefix(static_cast<size_t>(width));
    if (!valid) {
      out += "\\ufffd";
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      base::appendUtf8(out, r);
    }
  }
  out += '"';
  return out;
}

}  // namespace exporter
