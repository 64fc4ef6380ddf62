#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "tallyglow/cli/app.h"

int main(int argc, char** argv) {
  tzset();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::Console console{std::cout, std::cerr};
  auto status = cli::Run(args, console);
  std::cout.flush();
  if (!status) {
    std::cerr << "error: " << status.error().message() << "\n";
    return 1;
  }
  return 0;
}
