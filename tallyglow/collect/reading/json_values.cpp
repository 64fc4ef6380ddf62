#include "tallyglow/collect/reading/json_values.h"

#include <cmath>
#include <limits>

#include "base/files.h"

namespace collect {

using simdjson::dom::element_type;

bool Value::isNull() const { return m_element && m_element->type() == element_type::NULL_VALUE; }

bool Value::isObject() const { return m_element && m_element->type() == element_type::OBJECT; }

bool Value::isString() const { return m_element && m_element->type() == element_type::STRING; }

Value Value::operator[](std::string_view key) const { return members<1>({key})[0]; }

std::string_view asString(const Value& value) {
  if (!value.isString()) return {};
  return std::string_view(*value.element());
}

Value asObject(const Value& value) { return value.isObject() ? value : Value(); }

int64_t asInt(const Value& value) {
  if (!value.present()) return 0;
  const simdjson::dom::element& e = *value.element();
  switch (e.type()) {
    case element_type::INT64:
      return int64_t(e);
    case element_type::UINT64:
      return std::numeric_limits<int64_t>::max();
    case element_type::DOUBLE:
      return truncateToInt64(double(e));
    default:
      return 0;
  }
}

int64_t truncateToInt64(double number) {
  if (std::isnan(number)) return 0;
  if (number >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (!base::trimSpace(text).empty()) return text;
  }
  return {};
}

Value firstPresent(std::initializer_list<Value> values) {
  for (const Value& value : values) {
    if (value.present() && !value.isNull()) return value;
  }
  return Value();
}

}  // namespace collect
