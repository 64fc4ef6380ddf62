#include "tallyglow/cli/app.h"

#include <sstream>

#include "base/quote.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"

namespace cli {
namespace {

// The command words, each with its handler (a group routes on to its own subcommands).
constexpr Subcommand kGroups[] = {
    {"collect", runCollect}, {"report", runReport}, {"generate", runGenerate},
    {"sync", runSync},       {"run", runDaily},     {"schedule", runSchedule},
    {"doctor", runDoctor},   {"forget", runForget},     {"completion", runCompletion},
    {"version", printVersion},
};

}  // namespace

const std::string_view kUsage =
    "tallyglow\n"
    "\n"
    "Usage:\n"
    "  tallyglow collect [--provider all|codex|claude|opencode] [--db PATH]\n"
    "  tallyglow report today [--by-model] [--db PATH]\n"
    "  tallyglow report daily [--days N] [--by-model] [--all-machines] [--db PATH]\n"
    "  tallyglow generate heatmap [--days N] [--output-dir DIR] [--theme light|dark|auto] [--machine NAME] [--db PATH]\n"
    "  tallyglow run daily [--repo-dir DIR] [--profile-repo-dir DIR] [--days N] [--db PATH]\n"
    "  tallyglow sync github [--days N] [--output-dir DIR] [--repo-dir DIR] [--db PATH]\n"
    "  tallyglow sync github [--profile-repo-dir DIR]\n"
    "  tallyglow schedule install [--time HH:MM] [--interval SECONDS] [--repo-dir DIR] [--profile-repo-dir DIR]\n"
    "  tallyglow schedule status [--json]\n"
    "  tallyglow schedule remove\n"
    "  tallyglow doctor [--json] [--db PATH]\n"
    "  tallyglow forget --provider all|codex|claude|opencode [--before YYYY-MM-DD] [--db PATH]\n"
    "  tallyglow completion bash|zsh|fish\n"
    "  tallyglow version\n"
    "\n"
    "run daily, sync github and schedule install also take --theme light|dark|auto and --machine NAME.";

std::vector<CommandInfo> describeCommands() {
  Catalog catalog;
  std::ostringstream ignored;
  Console quiet{ignored, ignored};
  const std::vector<std::string> help = {"-h"};
  for (const Subcommand& group : kGroups) {
    catalog.path() = {std::string(group.word)};
    const size_t before = catalog.commands().size();
    (void)group.handler(help, quiet);
    // A group without options of its own still is a command.
    if (catalog.commands().size() == before) catalog.record({});
  }
  return catalog.commands();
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
