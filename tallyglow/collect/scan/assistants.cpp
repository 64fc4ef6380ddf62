#include "tallyglow/collect/scan/assistants.h"

#include <array>

#include "base/quote.h"
#include "tallyglow/collect/claude/claude_assistant.h"
#include "tallyglow/collect/codex/codex_assistant.h"
#include "tallyglow/collect/opencode/opencode_assistant.h"
#include "tallyglow/model/assistants.h"

namespace collect {
namespace {

const std::array<const Assistant*, model::kAssistants.size()>& table() {
  static const std::array<const Assistant*, model::kAssistants.size()> all{
      &claudeAssistant(),
      &codexAssistant(),
      &openCodeAssistant(),
  };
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
    located.push_back(LocatedAssistant{assistant, base::Result<Places>(std::unexpected(base::Error()))});
  }
  for (LocatedAssistant& entry : located) entry.Where = entry.Of->locate(env);
  return located;
}

}  // namespace collect
