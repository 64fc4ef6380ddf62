#pragma once
// Routing of a group's second word, with the group's own messages.

#include <string_view>

#include "tallyglow/cli/app.h"

namespace cli {

struct Subcommand {
  std::string_view word;
  base::Status (*handler)(Args, Console&);
};

// Calls the handler whose word is args[0] with the arguments after it.
// No word: the missing message; an unknown word: "unknown <group> subcommand %q".
base::Status routeSubcommand(std::string_view group, std::string_view missingMessage,
                             std::span<const Subcommand> subcommands, Args args, Console& console);

}  // namespace cli
