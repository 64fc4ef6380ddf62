#pragma once
// Codex: where its session logs lie, and its entry in the table of assistants.

#include "base/error.h"
#include "tallyglow/collect/reading/assistant.h"
#include "tallyglow/collect/reading/environment.h"

namespace collect {

const Assistant& codexAssistant();

// CODEX_HOME (else ~/.codex) + "sessions" and + "archived_sessions".
base::Result<Places> codexRoots(const Environment& env);

}  // namespace collect
