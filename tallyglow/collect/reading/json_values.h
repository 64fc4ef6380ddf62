#pragma once
// Decoded JSON values as the readers see them: absent, null, a boolean, a
// number, a string, an array or an object. Lookups on anything but an object
// give an absent value, so chains like v["message"]["usage"] never fail.
//
// A Value points into the parser's current document and is valid until the
// next line is decoded.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <simdjson.h>

namespace collect {

class Value {
 public:
  Value() = default;
  explicit Value(simdjson::dom::element element) : m_element(element) {}

  bool present() const { return m_element.has_value(); }
  bool isNull() const;
  bool isObject() const;
  bool isString() const;

  // The member's value; with duplicate keys the last one wins.
  Value operator[](std::string_view key) const;
  // The values of several members, each as operator[] gives it (the last of
  // duplicate keys), in one pass over the object: a report's counts are read
  // many times a second.
  template <size_t N>
  std::array<Value, N> members(const std::array<std::string_view, N>& keys) const {
    std::array<Value, N> found;
    if (!isObject()) return found;
    for (auto field : simdjson::dom::object(*m_element)) {
      for (size_t i = 0; i < N; ++i) {
        if (field.key == keys[i]) found[i] = Value(field.value);
      }
    }
    return found;
  }

  const std::optional<simdjson::dom::element>& element() const { return m_element; }

 private:
  std::optional<simdjson::dom::element> m_element;
};

// The text if the value is a string, else empty.
std::string_view asString(const Value& value);

// The value if it is an object, else absent.
Value asObject(const Value& value);

// A number truncated toward zero (clamped to the 64-bit range); anything else 0.
int64_t asInt(const Value& value);
// The same for a decoded floating-point number; NaN gives 0.
int64_t truncateToInt64(double number);

// The first text that is not blank, returned untrimmed; none gives "".
std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts);

// The first value that is present and not null; none gives absent.
Value firstPresent(std::initializer_list<Value> values);

}  // namespace collect
