#include "tallyglow/publish/git.h"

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

base::Result<base::ProcessResult> startGit(const std::string& dir, const std::vector<std::string>& args) {
  return base::runProcess(base::ProcessRequest{"git", args, dir, std::nullopt, ""});
}

base::Error gitError(const std::vector<std::string>& args, const std::string& cause, std::string_view output) {
  return base::Error(fmt::format("git {}: {}\n{}", joined(args), cause, base::trimSpace(output)));
}

}  // namespace

base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  auto run = startGit(dir, args);
  if (!run) return base::fail(gitError(args, run.error().message(), ""));
  std::string output = run->out + run->err;
  if (run->exitCode != 0) {
    return base::fail(gitError(args, fmt::format("exit status {}", run->exitCode), output));
  }
  return output;
}

base::Status gitRun(const std::string& dir, const std::vector<std::string>& args) {
  auto output = gitOutput(dir, args);
  if (!output) return base::fail(output.error());
  return {};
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
