#pragma once
// Reads a few keys of a JSON line with simdjson's On-Demand API while still
// checking the whole line exactly as the full parser does: structure,
// numbers, literals, string escapes and nesting depth. A string that is not
// wanted is checked where it lies and never copied or unescaped, so the long
// content and tool input of a reply cost one scan. A line that fails here
// fails the full parse too, and the other way round.
//
//   JsonSkimmer skimmer;
//   simdjson::ondemand::object root;
//   skim::Level level;
//   if (skimmer.start(line, readable, root, level) != JsonSkimmer::Root::object) ...;
//   std::string_view type;
//   bool valid = skim::fields(root, level, [&](std::string_view key, skim::Value value, skim::Level at) {
//     return key == "type" ? skim::text(value, at, type) : skim::skip(value, at);
//   }) && skimmer.atEnd();
//
// Escapes are checked in one pass over the line first; only when that pass
// cannot vouch for every escape is each skipped string checked on its own.
//
// Each value handed to a field callback must be consumed by exactly one of
// the functions below. Strings and keys read stay valid until the next line
// is started.

#include <cstdint>
#include <string_view>

#include <simdjson.h>

namespace collect {

namespace skim {

using Value = simdjson::ondemand::value;

// Where a value lies: its nesting depth, and whether its strings' escapes
// still need checking.
struct Level {
  int Depth = 1;
  bool CheckEscapes = true;
  Level deeper() const { return {Depth + 1, CheckEscapes}; }
};

}  // namespace skim

class JsonSkimmer {
 public:
  enum class Root { object, other, invalid };

  JsonSkimmer();

  // Starts on a line; `readable` bytes from line.data() on may be read, at
  // least line.size() + simdjson::SIMDJSON_PADDING. A root that is not an
  // object is `other` without being checked further.
  Root start(std::string_view line, size_t readable, simdjson::ondemand::object& root, skim::Level& level);
  // True when nothing follows the root value.
  bool atEnd();

 private:
  simdjson::ondemand::parser m_parser;
  simdjson::ondemand::document m_document;
};

namespace skim {

// The full parse refuses more nested objects and arrays than this (its limit
// of 1024 counts the document itself), so the skim does too.
inline constexpr int kMaxDepth = 1023;

// Checks a value without decoding it.
bool skip(Value value, Level level);

// The text of a string (unescaped), or "" for any other value.
bool text(Value value, Level level, std::string_view& out);

// A number truncated toward zero and clamped to the 64-bit range, or 0 for
// any other value: the same as asInt on the full parse.
bool integer(Value value, Level level, int64_t& out);

// Calls onField(key, value, level) for each member of an object, in order;
// false on the first invalid key or value.
template <typename OnField>
bool fields(simdjson::ondemand::object object, Level level, OnField&& onField) {
  if (level.Depth > kMaxDepth) return false;
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) return false;
    // Keys are short: a plain one is read where it lies, one with escapes
    // is unescaped (and so checked) by simdjson.
    const char* raw = field.key().raw();
    size_t length = 0;
    while (raw[length] != '"' && raw[length] != '\\') ++length;
    std::string_view key(raw, length);
    if (raw[length] == '\\' && field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    if (!onField(key, field.value(), level)) return false;
  }
  return true;
}

// Members of the value through onField when it is an object (isObject set),
// else the value checked and skipped.
template <typename OnField>
bool object(Value value, Level level, bool& isObject, OnField&& onField) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  isObject = type == simdjson::ondemand::json_type::object;
  if (!isObject) return skip(value, level);
  simdjson::ondemand::object members;
  if (value.get_object().get(members) != simdjson::SUCCESS) return false;
  return fields(members, level.deeper(), onField);
}

}  // namespace skim
}  // namespace collect
