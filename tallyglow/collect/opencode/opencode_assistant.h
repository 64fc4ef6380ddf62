#pragma once
// OpenCode: where its database lies, and its entry in the table of assistants.

#include <string>

#include "base/error.h"
#include "tallyglow/collect/reading/assistant.h"
#include "tallyglow/collect/reading/environment.h"

namespace collect {

const Assistant& openCodeAssistant();

// OPENCODE_DATA_DIR/opencode.db, else XDG_DATA_HOME/opencode/opencode.db,
// else ~/.local/share/opencode/opencode.db.
base::Result<std::string> openCodeDBPath(const Environment& env);

}  // namespace collect
