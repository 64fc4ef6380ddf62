#include "tallyglow/collect/reading/json_skim.h"

#include <array>
#include <bit>
#include <limits>

#include "tallyglow/collect/reading/byte_scan.h"
#include "tallyglow/collect/reading/json_values.h"

namespace collect {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

namespace skim {
namespace {

// The value of four hex digits, or more than 0xFFFF when one is not a digit.
uint32_t hex4(const char* digits) {
  const auto at = [&](int i) { return kHexDigitValue[static_cast<unsigned char>(digits[i])]; };
  const int8_t a = at(0), b = at(1), c = at(2), d = at(3);
  if ((a | b | c | d) < 0) return 0x10000;
  return static_cast<uint32_t>(a << 12 | b << 8 | c << 4 | d);
}

// What a byte after a backslash makes of the escape: 1 for the one-letter
// escapes, 2 for \u (four hex digits follow), 0 for an invalid escape.
constexpr auto kAfterBackslash = [] {
  std::array<uint8_t, 256> kinds{};
  for (unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) kinds[c] = 1;
  kinds['u'] = 2;
  return kinds;
}();

// Where the escape whose backslash is at `at` ends, checked as simdjson's
// unescaping checks it; npos when it is invalid.
size_t escapeEnd(const char* text, size_t at) {
  const uint8_t kind = kAfterBackslash[static_cast<unsigned char>(text[at + 1])];
  if (kind == 1) return at + 2;
  if (kind == 0) return std::string_view::npos;
  const uint32_t code = hex4(text + at + 2);
  // Not four hex digits, or a low surrogate alone.
  if (code > 0xFFFF || (code >= 0xDC00 && code <= 0xDFFF)) return std::string_view::npos;
  if (code < 0xD800 || code > 0xDFFF) return at + 6;
  // A high surrogate must be followed by the escape of a low one.
  if (text[at + 6] != '\\' || text[at + 7] != 'u') return std::string_view::npos;
  const uint32_t low = hex4(text + at + 8);
  if (low < 0xDC00 || low > 0xDFFF) return std::string_view::npos;
  return at + 12;
}

bool skipArray(Value value, Level level) {
  od::array elements;
  if (value.get_array().get(elements) != SUCCESS) return false;
  const Level inside = level.deeper();
  if (inside.Depth > kMaxDepth) return false;
  for (auto element : elements) {
    Value item;
    if (std::move(element).get(item) != SUCCESS || !skip(item, inside)) return false;
  }
  return true;
}

// The length of the JSON string whose text starts at `text` (just after its
// opening quote), checking its escapes as simdjson's unescaping does; npos
// when one is invalid. It reads ahead in blocks of 64 bytes: only for a
// string known to be closed in a padded line.
size_t checkString(const char* text) {
  // 64 bytes at a time: escapes are taken in order and checked, until a
  // quote comes before the next backslash. The string is known to be closed
  // before the line ends, and the line is padded, so reading ahead is safe.
  size_t next = 0;  // the first byte not yet consumed
  for (size_t base = 0;; base += 64) {
    if (next >= base + 64) continue;
    const uint64_t unread = ~uint64_t{0} << (next > base ? next - base : 0);
    uint64_t quotes = positionsOf(text + base, '"') & unread;
    uint64_t backslashes = positionsOf(text + base, '\\') & unread;
    for (;;) {
      const uint64_t beforeQuote = quotes == 0 ? ~uint64_t{0} : (quotes & -quotes) - 1;
      if ((backslashes & beforeQuote) == 0) {
        if (quotes != 0) return base + static_cast<size_t>(__builtin_ctzll(quotes));
        break;
      }
      next = escapeEnd(text, base + static_cast<size_t>(__builtin_ctzll(backslashes)));
      if (next == std::string_view::npos) return next;
      if (next >= base + 64) break;
      const uint64_t rest = ~uint64_t{0} << (next - base);
      quotes &= rest;
      backslashes &= rest;
    }
  }
}

// True when every backslash in the text is followed by a valid escape that
// is not a surrogate: then every string's escapes are valid, wherever its
// quotes lie. False says nothing either way. Reads up to 63 bytes past the
// text: only for a padded line.
bool escapesPlainlyValid(std::string_view text) {
  // Every backslash is looked at, also one that is itself escaped: that can
  // only make the answer false more often. Without branches per backslash,
  // since transcripts hold one every few dozen bytes.
  const char* data = text.data();
  unsigned bad = 0;
  for (size_t base = 0; base < text.size(); base += 64) {
    uint64_t backslashes = positionsOf(data + base, '\\');
    if (text.size() - base < 64) backslashes &= ~uint64_t{0} >> (64 - (text.size() - base));
    while (backslashes != 0) {
      const char* escape = data + base + std::countr_zero(backslashes);
      const uint8_t kind = kAfterBackslash[static_cast<unsigned char>(escape[1])];
      // \u must have four hex digits that do not make a surrogate (D800..DFFF).
      // Digit by digit rather than through hex4: this loop is the hot one.
      const int8_t d0 = kHexDigitValue[static_cast<unsigned char>(escape[2])];
      const int8_t d1 = kHexDigitValue[static_cast<unsigned char>(escape[3])];
      const int8_t d2 = kHexDigitValue[static_cast<unsigned char>(escape[4])];
      const int8_t d3 = kHexDigitValue[static_cast<unsigned char>(escape[5])];
      const bool badUnicode = (d0 | d1 | d2 | d3) < 0 || (d0 == 0xD && d1 >= 8);
      bad |= static_cast<unsigned>(kind == 0) | static_cast<unsigned>(kind == 2 && badUnicode);
      backslashes &= backslashes - 1;
    }
  }
  return bad == 0;
}

}  // namespace

bool skip(Value value, Level level) {
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  switch (type) {
    case od::json_type::object: {
      bool isObject = false;
      return object(value, level, isObject, [](std::string_view, Value member, Level at) { return skip(member, at); });
    }
    case od::json_type::array:
      return skipArray(value, level);
    case od::json_type::string: {
      // Taking the raw string moves past it without reading it.
      od::raw_json_string raw;
      if (value.get_raw_json_string().get(raw) != SUCCESS) return false;
      return !level.CheckEscapes || checkString(raw.raw()) != std::string_view::npos;
    }
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number) == SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == SUCCESS;
    }
    case od::json_type::null: {
      bool isNull = false;
      return value.is_null().get(isNull) == SUCCESS && isNull;
    }
  }
  return false;
}

bool text(Value value, Level level, std::string_view& out) {
  out = {};
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type != od::json_type::string) return skip(value, level);
  return value.get_string().get(out) == SUCCESS;
}

bool integer(Value value, Level level, int64_t& out) {
  out = 0;
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type != od::json_type::number) return skip(value, level);
  od::number number;
  if (value.get_number().get(number) != SUCCESS) return false;
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      out = number.get_int64();
      break;
    case od::number_type::unsigned_integer:
      out = std::numeric_limits<int64_t>::max();
      break;
    case od::number_type::floating_point_number:
      out = truncateToInt64(number.get_double());
      break;
  }
  return true;
}

}  // namespace skim

JsonSkimmer::JsonSkimmer() {
  // The walk stops at kMaxDepth itself; the parser must allow a little more,
  // as it counts the document and the value being entered too. Should this
  // first allocation fail, iterate allocates again.
  [[maybe_unused]] const simdjson::error_code allocated = m_parser.allocate(64 * 1024, skim::kMaxDepth + 8);
}

JsonSkimmer::Root JsonSkimmer::start(std::string_view line, size_t readable, od::object& root,
                                     skim::Level& level) {
  if (m_parser.iterate(line.data(), line.size(), readable).get(m_document) != SUCCESS) return Root::invalid;
  od::json_type type;
  if (m_document.type().get(type) != SUCCESS) return Root::invalid;
  if (type != od::json_type::object) return Root::other;
  if (m_document.get_object().get(root) != SUCCESS) return Root::invalid;
  level = {.Depth = 1, .CheckEscapes = !skim::escapesPlainlyValid(line)};
  return Root::object;
}

bool JsonSkimmer::atEnd() {
  // A location is only given while tokens are left.
  const char* next = nullptr;
  return m_document.current_location().get(next) != SUCCESS;
}

}  // namespace collect
