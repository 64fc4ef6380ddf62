#include "tallyglow/collect/scan/assistants.h"

#include <array>
#include <tuple>
#include <type_traits>

#include "base/quote.h"
#include "tallyglow/collect/claude/claude_assistant.h"
#include "tallyglow/collect/codex/codex_assistant.h"
#include "tallyglow/collect/opencode/opencode_assistant.h"
#include "tallyglow/model/assistants.h"

namespace collect {
namespace {

// In the order of model::kAssistants (a test holds the names to it).
std::span<const Assistant* const> table() {
  static const std::array all{
      &claudeAssistant(),
      &codexAssistant(),
      &openCodeAssistant(),
  };
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(all)>> == model::kAssistants.size(),
                "one entry per assistant of model::kAssistants");
  return all;
}

}  // namespace

std::span<const Assistant* const> assistants() { return table(); }

const Assistant* findAssistant(std::string_view name) {
  for (const Assistant* assistant : table()) {
    if (assistant->Name == name) return assistant;
  }
  return nullptr;
}

base::Result<std::vector<LocatedAssistant>> locateAssistants(const Environment& env,
                                                             const std::vector<model::Provider>& names) {
  std::vector<LocatedAssistant> located;
  for (const model::Provider& name : names) {
    const Assistant* assistant = findAssistant(name);
    if (assistant == nullptr) return base::failf("unsupported provider {}", base::quote(name));
    located.push_back(LocatedAssistant{assistant, assistant->locate(env)});
  }
  return located;
}

}  // namespace collect
