#pragma once
// The command front end: routes the first word to a command group.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cli {

// Where a command writes: results to out, option listings to err.
struct Console {
  std::ostream& out;
  std::ostream& err;
};

using Args = std::span<const std::string>;

extern const std::string_view kUsage;

struct CommandInfo;
struct OptionInfo;
struct Subcommand;
// Every command ("collect", "report daily", ...) with its options, read
// from the command tables and option declarations without running anything.
std::vector<CommandInfo> describeCommands();

// Runs one command line (without the program name). Help is an error whose
// message is the usage text.
base::Status run(Args args, Console& console);

// The group handlers, each given the arguments after its own word.
base::Status runCollect(Args args, Console& console);
base::Status runReport(Args args, Console& console);
base::Status runGenerate(Args args, Console& console);
base::Status runSync(Args args, Console& console);
base::Status runDaily(Args args, Console& console);
base::Status runSchedule(Args args, Console& console);
base::Status runDoctor(Args args, Console& console);
base::Status runForget(Args args, Console& console);
base::Status runPrices(Args args, Console& console);
base::Status runStatusline(Args args, Console& console);

// The option sets of the commands without a second word, and the tables of
// the groups' commands.
std::vector<OptionInfo> collectOptions();
std::vector<OptionInfo> doctorOptions();
std::vector<OptionInfo> forgetOptions();
std::vector<OptionInfo> pricesOptions();
std::vector<OptionInfo> statuslineOptions();
std::span<const Subcommand> reportCommands();
std::span<const Subcommand> generateCommands();
std::span<const Subcommand> syncCommands();
std::span<const Subcommand> runCommands();
std::span<const Subcommand> scheduleCommands();

// Prints the completion script of a shell: "bash", "zsh" or "fish".
base::Status runCompletion(Args args, Console& console);

// "tallyglow <version>" on standard output.
base::Status printVersion(Args args, Console& console);
extern const std::string_view kVersion;

}  // namespace cli
