#include "tallyglow/collect/reading/environment.h"

#include "base/files.h"

namespace collect {

Environment Environment::ofProcess() {
  Environment env;
  auto home = base::homeDir();
  env.Home = home ? base::Result<std::string>(*home) : base::wrapFail("resolve home directory", home.error());
  env.CodexHome = base::trimmedEnv("CODEX_HOME");
  env.ClaudeConfigDir = base::trimmedEnv("CLAUDE_CONFIG_DIR");
  env.OpenCodeDataDir = base::trimmedEnv("OPENCODE_DATA_DIR");
  env.XdgDataHome = base::trimmedEnv("XDG_DATA_HOME");
  return env;
}

}  // namespace collect
