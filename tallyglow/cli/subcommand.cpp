#include "tallyglow/cli/subcommand.h"

#include "base/quote.h"
#include "tallyglow/cli/flag_set.h"

namespace cli {

base::Status routeSubcommand(std::string_view group, std::string_view missingMessage,
                             std::span<const Subcommand> subcommands, Args args, Console& console) {
  if (args.empty()) return base::fail(std::string(missingMessage));
  for (const Subcommand& sub : subcommands) {
    if (args[0] == sub.word) return sub.handler(args.subspan(1), console);
  }
  return base::failf("unknown {} subcommand {}", group, base::quote(args[0]));
}

}  // namespace cli
