#include "tallyglow/cli/app.h"


#include "base/quote.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"

namespace cli {
namespace {

// The command words, each with its handler (a group routes on to its own subcommands).
constexpr Subcommand kGroups[] = {
    {"collect", runCollect, collectOptions},
    {"report", runReport, nullptr, reportCommands},
    {"generate", runGenerate, nullptr, generateCommands},
    {"sync", runSync, nullptr, syncCommands},
    {"run", runDaily, nullptr, runCommands},
    {"schedule", runSchedule, nullptr, scheduleCommands},
    {"doctor", runDoctor, doctorOptions},
    {"forget", runForget, forgetOptions},
    {"prices", runPrices, pricesOptions},
    {"statusline", runStatusline, statuslineOptions},
    {"completion", runCompletion},
    {"version", printVersion},
};

void describe(const std::string& path, const Subcommand& command, std::vector<CommandInfo>& commands) {
  if (command.subcommands != nullptr) {
    for (const Subcommand& sub : command.subcommands()) describe(path + " " + std::string(sub.word), sub, commands);
    return;
  }
  commands.push_back(CommandInfo{path, command.options != nullptr ? command.options() : std::vector<OptionInfo>{}});
}

}  // namespace

const std::string_view kUsage =
    "tallyglow\n"
    "\n"
    "Usage:\n"
    "  tallyglow collect [--provider all|codex|claude|opencode] [--db PATH]\n"
    "  tallyglow report today [--by-model] [--cost] [--db PATH]\n"
    "  tallyglow report daily [--days N | --since YYYY-MM-DD] [--until YYYY-MM-DD] [--by-model] [--cost] [--all-machines] [--db PATH]\n"
    "  tallyglow report weekly|monthly [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--by-model] [--cost] [--db PATH]\n"
    "  tallyglow report projects [--days N | --since YYYY-MM-DD] [--until YYYY-MM-DD] [--cost] [--db PATH]\n"
    "  tallyglow generate heatmap [--days N] [--output-dir DIR] [--theme light|dark|auto] [--machine NAME] [--page] [--db PATH]\n"
    "  tallyglow run daily [--repo-dir DIR] [--profile-repo-dir DIR] [--days N] [--db PATH]\n"
    "  tallyglow sync github [--days N] [--output-dir DIR] [--repo-dir DIR] [--page] [--db PATH]\n"
    "  tallyglow sync github [--profile-repo-dir DIR]\n"
    "  tallyglow schedule install [--time HH:MM] [--interval SECONDS] [--repo-dir DIR] [--profile-repo-dir DIR]\n"
    "  tallyglow schedule status [--json]\n"
    "  tallyglow schedule remove\n"
    "  tallyglow doctor [--json] [--db PATH]\n"
    "  tallyglow forget --provider all|codex|claude|opencode [--before YYYY-MM-DD] [--db PATH]\n"
    "  tallyglow prices [--check] [--db PATH]\n"
    "  tallyglow statusline [--cost] [--db PATH]   (reads Claude Code's status JSON on standard input)\n"
    "  tallyglow completion bash|zsh|fish\n"
    "  tallyglow version\n"
    "\n"
    "run daily, sync github and schedule install also take --theme light|dark|auto and --machine NAME.";

std::vector<CommandInfo> describeCommands() {
  std::vector<CommandInfo> commands;
  for (const Subcommand& group : kGroups) describe(std::string(group.word), group, commands);
  return commands;
}

base::Status run(Args args, Console& console) {
  if (args.empty()) return base::fail(std::string(kUsage));
  const std::string& word = args[0];
  if (word == "-h" || word == "help" || word == "--help") return base::fail(std::string(kUsage));
  if (word == "--version") return printVersion(args.subspan(1), console);
  for (const Subcommand& group : kGroups) {
    if (word == group.word) return group.handler(args.subspan(1), console);
  }
  return base::failf("unknown command {}\n\n{}", base::quote(word), kUsage);
}

}  // namespace cli
