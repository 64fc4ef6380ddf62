#pragma once
// What the process environment says about where assistants keep their
// data, read once where a command starts and passed down as a value: no
// reader looks at the environment itself.
//
//   const auto env = collect::Environment::ofProcess();
//   auto located = collect::locateAssistants(env, {"claude", "codex"});

#include <string>

#include "base/error.h"

namespace collect {

struct Environment {
  // The home folder; an error when there is none (it is needed only where
  // no variable names the place).
  base::Result<std::string> Home = base::fail("resolve home directory: no home");
  // Each trimmed; empty when unset.
  std::string CodexHome;        // CODEX_HOME
  std::string ClaudeConfigDir;  // CLAUDE_CONFIG_DIR
  std::string OpenCodeDataDir;  // OPENCODE_DATA_DIR
  std::string XdgDataHome;      // XDG_DATA_HOME

  static Environment ofProcess();
};

}  // namespace collect
