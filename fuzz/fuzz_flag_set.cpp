// The option parser on arbitrary argument lists (NUL-separated), and integer
// parsing: an accepted number prints back to a text that parses to it again.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tallyglow/cli/flag_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  std::ostringstream err;
  cli::FlagSet flags("fuzz", err);
  std::string text;
  int64_t number = 0;
  bool json = false;
  flags.addString("db", &text, "/x.db", "sqlite database path");
  flags.addInt("days", &number, 30, "days");
  flags.addBool("json", &json, false, "emit JSON");
  (void)flags.parse(args);

  for (const std::string& arg : args) {
    auto parsed = cli::parseInteger(arg);
    if (!parsed) {
      const std::string& why = parsed.error().message();
      if (why != "parse error" && why != "value out of range") std::abort();
      continue;
    }
    auto again = cli::parseInteger(std::to_string(*parsed));
    if (!again || *again != *parsed) std::abort();
  }
  return 0;
}
