#pragma once
// Shell completion scripts and the manual page, made from the same command
// tables and option sets that parse the command line.

#include <string>
#include <string_view>

#include "base/error.h"
#include "tallyglow/cli/app.h"

namespace cli {

// The script for "bash", "zsh" or "fish".
base::Result<std::string> completionScript(std::string_view shell);

// tallyglow.1 in man(7) format.
std::string manualPage();

}  // namespace cli
