#include <csignal>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tallyglow/cli/app.h"

int main(int argc, char** argv) {
  tzset();
  // A closed pipe (tallyglow report | head) is a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::Console console{std::cout, std::cerr};
  base::Status status;
  try {
    status = cli::run(args, console);
  } catch (const std::exception& e) {
    // A library's exception (such as running out of memory) still ends in one error line.
    status = base::fail(e.what());
  }
  std::cout.flush();
  if (!status) {
    std::cerr << "error: " << status.error().message() << "\n";
    return 1;
  }
  return 0;
}
