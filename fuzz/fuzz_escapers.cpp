// The escapers on arbitrary bytes, each checked by undoing it: %q quoting,
// XML text in both quote spellings (the SVG's and the plist's) and JSON
// strings.
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "base/quote.h"
#include "base/text.h"
#include "tallyglow/export/json_text.h"

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();
}

// Undoes %q quoting.
std::string unquote(const std::string& quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      out += quoted[i];
      continue;
    }
    const char kind = quoted[++i];
    const auto number = [&](int digits) {
      unsigned value = 0;
      for (int d = 0; d < digits; ++d) value = value * 16 + static_cast<unsigned>(hex(quoted[++i]));
      return value;
    };
    switch (kind) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': out += static_cast<char>(number(2)); break;
      case 'u': base::appendUtf8(out, number(4)); break;
      case 'U': base::appendUtf8(out, number(8)); break;
      default: std::abort();
    }
  }
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The text with invalid UTF-8 and characters outside XML's range as U+FFFD.
std::string xmlClean(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    int width = 1;
    bool valid = false;
    char32_t r = base::decodeUtf8(text, width, valid);
    text.remove_prefix(static_cast<size_t>(width));
    const bool inRange = r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
                         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
    base::appendUtf8(out, valid && inRange ? r : 0xFFFD);
  }
  return out;
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    int width = 1;
    bool valid = false;
    base::decodeUtf8(text, width, valid);
    if (!valid) return false;
    text.remove_prefix(static_cast<size_t>(width));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (unquote(base::quote(input)) != input) std::abort();

  // Both spellings of base::escapeXML: nothing XML reads as markup is left,
  // and undoing the references gives the input with what XML cannot hold
  // replaced.
  for (const bool named : {true, false}) {
    std::string xml = base::escapeXML(input, named ? base::XmlQuotes::named : base::XmlQuotes::numeric);
    if (xml.find_first_of("<>\"'\t\n\r") != std::string::npos) std::abort();
    for (const auto& [entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&#x9;", "\t"}, {"&#xA;", "\n"},
                                         {"&#xD;", "\r"}}) {
      xml = replaceAll(xml, entity, plain);
    }
    xml = named ? replaceAll(replaceAll(xml, "&quot;", "\""), "&apos;", "'")
                : replaceAll(replaceAll(xml, "&#34;", "\""), "&#39;", "'");
    if (replaceAll(xml, "&amp;", "&") != xmlClean(input)) std::abort();
  }

  if (validUtf8(input)) {
    static simdjson::dom::parser parser;
    simdjson::padded_string json(exporter::jsonString(input));
    std::string_view decoded;
    if (parser.parse(json).get(decoded) != simdjson::SUCCESS || decoded != input) std::abort();
  }
  return 0;
}
