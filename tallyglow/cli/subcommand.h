#pragma once
// The command tables: each word with its handler and, as data the manual
// page and the completions read, its option set or its own commands.

#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "tallyglow/cli/app.h"
#include "tallyglow/cli/flag_set.h"

namespace cli {

struct Subcommand {
  std::string_view word;
  base::Status (*handler)(Args, Console&);
  // A command's option set, from the declaration its handler parses with
  // (see optionsDeclaredBy); none for a command without options.
  std::vector<OptionInfo> (*options)() = nullptr;
  // A group's own commands, routed by its handler.
  std::span<const Subcommand> (*subcommands)() = nullptr;
};

// The options a declaration adds to a set, for the catalogue. Values is the
// command's record of option values (with its defaults), declare the
// function its handler declares them with.
template <typename Values>
std::vector<OptionInfo> optionsDeclaredBy(void (*declare)(FlagSet&, Values&)) {
  Values values;
  std::ostringstream unused;
  FlagSet flags("", unused);
  declare(flags, values);
  return flags.options();
}

// Calls the handler whose word is args[0] with the arguments after it.
// No word: the missing message; an unknown word: "unknown <group> subcommand %q".
base::Status routeSubcommand(std::string_view group, std::string_view missingMessage,
                             std::span<const Subcommand> subcommands, Args args, Console& console);

}  // namespace cli
