#pragma once
// Running git in a repository directory. Command-line text passed to git is
// always placed where git takes it as a name (after "--" or
// "--end-of-options"), never as an option. git runs in the C locale,
// without prompts, pager or editor, so its messages read the same on every
// machine.

#include <string>
#include <vector>

#include "base/error.h"

namespace publish {

// Runs git; a failure is "git <args>: <cause>\n<git's output, trimmed>".
base::Status gitRun(const std::string& dir, const std::vector<std::string>& args);

// As gitRun, returning standard output, untrimmed (standard error goes into
// the message of a failure only).
base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args);

// Pushes the branch with --porcelain: whether anything was sent, or the
// remote had it all. A refusal is an error as gitRun's.
enum class PushResult { pushed, upToDate };
base::Result<PushResult> gitPush(const std::string& dir, const std::string& remote, const std::string& branch);

// `git diff --cached --quiet`: exit 1 means something is staged, 0 nothing.
base::Result<bool> gitHasStagedChanges(const std::string& dir);

}  // namespace publish
