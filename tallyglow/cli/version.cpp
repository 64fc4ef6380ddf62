#include "tallyglow/cli/app.h"

namespace cli {

const std::string_view kVersion = TALLYGLOW_VERSION;

base::Status printVersion(Args args, Console& console) {
  if (!args.empty()) return base::fail("version does not accept arguments");
  console.out << "tallyglow " << kVersion << "\n";
  return {};
}

}  // namespace cli
