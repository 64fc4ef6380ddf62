#pragma once
// Runs a program as a child process: no shell, an argument vector, an
// optional working directory, both output streams captured in full.
//
//   base::ProcessRequest request{"git", {"status", "--porcelain"}, repoDir};
//   auto done = base::runProcess(request);
//   if (done && done->exitCode == 0) use(done->out);
//
// A program that cannot be started is an error; a program that ran and
// failed is a result with its exit code.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {

struct ProcessRequest {
  std::string program;  // looked up on PATH unless it contains a "/"
  std::vector<std::string> args;
  std::string workingDir;  // empty: the current one
  // When set, the child's whole environment ("NAME=value" entries).
  std::optional<std::vector<std::string>> environment;
  std::string input;  // written to the child's standard input, then closed
};

struct ProcessResult {
  int exitCode = 0;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

Result<ProcessResult> runProcess(const ProcessRequest& request);

// Where a part of tallyglow runs its children: runProcess, or in a test a
// stand-in that records the requests and answers them.
using ProcessRunner = std::function<Result<ProcessResult>(const ProcessRequest& request)>;

}  // namespace base
