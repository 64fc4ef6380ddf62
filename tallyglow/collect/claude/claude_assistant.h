#pragma once
// Claude Code: where its transcripts lie, and its entry in the table of assistants.

#include "base/error.h"
#include "tallyglow/collect/reading/assistant.h"
#include "tallyglow/collect/reading/environment.h"

namespace collect {

const Assistant& claudeAssistant();

// The comma-separated CLAUDE_CONFIG_DIR pieces (a piece ending in
// "projects" as it stands, others + "projects"), else ~/.config/claude/projects
// and ~/.claude/projects.
base::Result<Places> claudeRoots(const Environment& env);

}  // namespace collect
