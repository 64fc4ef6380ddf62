#include "tallyglow/collect/opencode/opencode_records.h"

#include <span>
#include <variant>

#include <simdjson.h>

namespace collect {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

struct Field {
  std::string_view name;
  std::variant<std::string*, int64_t*, OpenCodeTokens*, OpenCodeCache*> target;
};

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Field* findField(std::span<const Field> fields, std::string_view key) {
  for (const Field& field : fields) {
    if (field.name == key) return &field;
  }
  for (const Field& field : fields) {
    if (equalFold(field.name, key)) return &field;
  }
  return nullptr;
}

bool decodeObject(element value, std::span<const Field> fields);

// Sets one field from a JSON value; false when the kind does not fit.
bool assign(const Field& field, element value) {
  if (value.type() == element_type::NULL_VALUE) return true;
  return std::visit(
      [&](auto* target) -> bool {
        using Target = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<Target, std::string>) {
          if (value.type() != element_type::STRING) return false;
          *target = std::string_view(value);
          return true;
        } else if constexpr (std::is_same_v<Target, int64_t>) {
          if (value.type() != element_type::INT64) return false;
          *target = int64_t(value);
          return true;
        } else if constexpr (std::is_same_v<Target, OpenCodeTokens>) {
          const Field fields[] = {{"total", &target->Total},         {"input", &target->Input},
                                  {"output", &target->Output},       {"reasoning", &target->Reasoning},
                                  {"cache", &target->Cache}};
          return decodeObject(value, fields);
        } else {
          const Field fields[] = {{"write", &target->Write}, {"read", &target->Read}};
          return decodeObject(value, fields);
        }
      },
      field.target);
}

bool decodeObject(element value, std::span<const Field> fields) {
  if (value.type() == element_type::NULL_VALUE) return true;
  if (value.type() != element_type::OBJECT) return false;
  bool ok = true;
  for (auto member : simdjson::dom::object(value)) {
    if (const Field* field = findField(fields, member.key)) ok = assign(*field, member.value) && ok;
  }
  return ok;
}

std::optional<element> parse(simdjson::dom::parser& parser, std::string_view json) {
  element root;
  if (parser.parse(json.data(), json.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  return root;
}

simdjson::dom::parser& recordParser() {
  static thread_local simdjson::dom::parser parser;
  return parser;
}

}  // namespace

std::optional<OpenCodeMessageRow> decodeOpenCodeMessage(std::string_view json) {
  const auto root = parse(recordParser(), json);
  if (!root) return std::nullopt;
  OpenCodeMessageRow row;
  const Field fields[] = {{"role", &row.Role}, {"modelID", &row.ModelID}, {"providerID", &row.ProviderID}};
  if (!decodeObject(*root, fields)) return std::nullopt;
  return row;
}

std::optional<OpenCodePartRow> decodeOpenCodePart(std::string_view json) {
  const auto root = parse(recordParser(), json);
  if (!root) return std::nullopt;
  OpenCodePartRow row;
  const Field fields[] = {{"type", &row.Type}, {"tokens", &row.Tokens}};
  if (!decodeObject(*root, fields)) return std::nullopt;
  return row;
}

}  // namespace collect
