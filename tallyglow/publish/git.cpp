#include "tallyglow/publish/git.h"

#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/process.h"

namespace publish {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

// The user's environment with what makes git's output and behaviour fixed:
// English messages whatever the locale, no prompt for a password, no pager,
// no editor.
std::vector<std::string> gitEnvironment() {
  static const char* const kFixed[] = {"LC_ALL=C", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "PAGER=cat",
                                       "GIT_EDITOR=true", "GIT_SEQUENCE_EDITOR=true"};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "LANGUAGE" || name.starts_with("LC_") || name == "LANG") continue;
    if (std::any_of(std::begin(kFixed), std::end(kFixed),
                    [&](const char* fixed) { return std::string_view(fixed).starts_with(std::string(name) + "="); })) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.insert(environment.end(), std::begin(kFixed), std::end(kFixed));
  return environment;
}

base::Result<base::ProcessResult> startGit(const std::string& dir, const std::vector<std::string>& args) {
  static const std::vector<std::string> environment = gitEnvironment();
  return base::runProcess(base::ProcessRequest{"git", args, dir, environment, ""});
}

base::Error gitError(const std::vector<std::string>& args, const std::string& cause, std::string_view output) {
  return base::Error(fmt::format("git {}: {}\n{}", joined(args), cause, base::trimSpace(output)));
}

}  // namespace

base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  auto run = startGit(dir, args);
  if (!run) return base::fail(gitError(args, run.error().message(), ""));
  if (run->exitCode != 0) {
    return base::fail(gitError(args, fmt::format("exit status {}", run->exitCode), run->out + run->err));
  }
  // Data only: what git says on standard error is no part of it.
  return std::move(run->out);
}

base::Status gitRun(const std::string& dir, const std::vector<std::string>& args) {
  auto output = gitOutput(dir, args);
  if (!output) return base::fail(output.error());
  return {};
}

base::Result<PushResult> gitPush(const std::string& dir, const std::string& remote, const std::string& branch) {
  const std::vector<std::string> args = {"push", "--porcelain", "--end-of-options", remote, branch};
  auto output = gitOutput(dir, args);
  if (!output) return base::fail(output.error());
  // --porcelain: one line per ref, a flag and a tab first; "=" is a ref that
  // was up to date already.
  bool sent = false;
  for (size_t at = 0; at < output->size();) {
    size_t end = output->find('\n', at);
    if (end == std::string::npos) end = output->size();
    const std::string_view line = std::string_view(*output).substr(at, end - at);
    if (line.size() > 1 && line[1] == '\t' && std::string_view(" +-*").find(line[0]) != std::string_view::npos) {
      sent = true;
    }
    at = end + 1;
  }
  return sent ? PushResult::pushed : PushResult::upToDate;
}

base::Result<bool> gitHasStagedChanges(const std::string& dir) {
  const std::vector<std::string> args = {"diff", "--cached", "--quiet"};
  auto run = startGit(dir, args);
  if (!run) return base::fail(gitError(args, run.error().message(), ""));
  if (run->exitCode == 0) return false;
  if (run->exitCode == 1) return true;
  return base::fail(gitError(args, fmt::format("exit status {}", run->exitCode), run->err));
}

}  // namespace publish
