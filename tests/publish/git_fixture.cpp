#include "tests/publish/git_fixture.h"

#include <stdexcept>

#include "base/files.h"

namespace testing_support {

std::string git(const std::string& dir, const std::vector<std::string>& args) {
  auto result = base::runProcess(base::ProcessRequest{"git", args, dir, std::nullopt, ""});
  if (!result || result->exitCode != 0) {
    throw std::runtime_error("git failed in " + dir + ": " + (result ? result->err : result.error().message()));
  }
  return std::string(base::trimSpace(result->out));
}

GitClone makeClone(const std::string& parent, const std::string& name, const std::string& readme) {
  GitClone clone{parent + "/" + name + ".git", parent + "/" + name};
  git(parent, {"init", "-q", "--bare", "-b", "main", clone.origin});
  git(parent, {"clone", "-q", clone.origin, clone.work});
  git(clone.work, {"config", "user.name", "Test User"});
  git(clone.work, {"config", "user.email", "test@example.invalid"});
  git(clone.work, {"checkout", "-q", "-b", "main"});
  writeText(clone.work + "/README.md", readme);
  git(clone.work, {"add", "README.md"});
  git(clone.work, {"commit", "-q", "-m", "Initial commit"});
  git(clone.work, {"push", "-q", "origin", "main"});
  return clone;
}

}  // namespace testing_support
