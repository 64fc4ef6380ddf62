#pragma once
// The table of assistants: for each one, its name, where its data lives,
// its reader and its doctor checks. Adding an assistant adds one line here
// (and its name to model::kAssistants) and one folder beside claude/.

#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/assistant.h"
#include "tallyglow/collect/reading/environment.h"
#include "tallyglow/model/types.h"

namespace collect {

// Every assistant, in the order of model::kAssistants.
std::span<const Assistant* const> assistants();

// The assistant of that name, or nullptr.
const Assistant* findAssistant(std::string_view name);

// An assistant with the places of its data under one environment (or why
// they are unknown).
struct LocatedAssistant {
  const Assistant* Of;
  base::Result<Places> Where;
};

// The named assistants located, in the order given; an unknown name is an
// error ("unsupported provider \"x\"") before anything is located.
base::Result<std::vector<LocatedAssistant>> locateAssistants(const Environment& env,
                                                             const std::vector<model::Provider>& names);

}  // namespace collect
