#pragma once
// The assistants tallyglow reads, by the name commands and files use and
// the code the store keeps. Everything else about an assistant (where its
// data lives, its reader, its doctor checks) is its collect folder's, found
// through collect::assistants() in this same order.

#include <array>
#include <string_view>

namespace model {

struct AssistantName {
  std::string_view Name;  // as in --provider, usage.json and the store's views
  int StoreCode;          // never changes once released
};

// In the order of their codes, which is also their names' byte order.
inline constexpr std::array<AssistantName, 3> kAssistants{{{"claude", 0}, {"codex", 1}, {"opencode", 2}}};

// The code of a name, or -1 for a name that is no assistant.
constexpr int storeCodeOf(std::string_view name) {
  for (const AssistantName& assistant : kAssistants) {
    if (assistant.Name == name) return assistant.StoreCode;
  }
  return -1;
}

// The name of a code; an unknown code gives "".
constexpr std::string_view nameOfStoreCode(long long code) {
  for (const AssistantName& assistant : kAssistants) {
    if (assistant.StoreCode == code) return assistant.Name;
  }
  return {};
}

}  // namespace model
