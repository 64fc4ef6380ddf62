#include "tallyglow/cli/subcommand.h"

#include "base/quote.h"
#include "tallyglow/cli/flag_set.h"

namespace cli {

base::Status routeSubcommand(std::string_view group, std::string_view missingMessage,
                             std::span<const Subcommand> subcommands, Args args, Console& console) {
  if (Catalog* catalog = Catalog::active()) {
    const std::vector<std::string> help = {"-h"};
    for (const Subcommand& sub : subcommands) {
      catalog->path().emplace_back(sub.word);
      const size_t before = catalog->commands().size();
      (void)sub.handler(help, console);
      // A subcommand without options still is a command.
      if (catalog->commands().size() == before) catalog->record({});
      catalog->path().pop_back();
    }
    return base::fail(kHelpRequested);
  }
  if (args.empty()) return base::fail(std::string(missingMessage));
  for (const Subcommand& sub : subcommands) {
    if (args[0] == sub.word) return sub.handler(args.subspan(1), console);
  }
  return base::failf("unknown {} subcommand {}", group, base::quote(args[0]));
}

}  // namespace cli
