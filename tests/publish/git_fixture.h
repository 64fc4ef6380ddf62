#pragma once
// Real git repositories for tests: a bare "origin" and a clone of it, with
// user.name and user.email set in the clone only.

#include <string>
#include <vector>

#include "base/process.h"
#include "tests/support/test_env.h"

namespace testing_support {

// Runs git in dir and returns its standard output, trimmed; throws on failure.
std::string git(const std::string& dir, const std::vector<std::string>& args);

struct GitClone {
  std::string origin;  // bare repository
  std::string work;    // the clone, on branch main with one commit
};

// origin.git and its clone under parent, the clone holding README.md with readme.
GitClone makeClone(const std::string& parent, const std::string& name, const std::string& readme);

}  // namespace testing_support
