// Shell completions and the manual page, made from the command tables.
#include "tallyglow/cli/completion.h"

#include <map>
#include <regex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/cli/flag_set.h"

namespace cli {
namespace {

// The command tree as the scripts need it: top words, and each group's
// second words.
struct Tree {
  std::vector<std::string> top;
  std::map<std::string, std::vector<std::string>> subcommands;
  std::vector<CommandInfo> commands;
};

Tree describeTree() {
  Tree tree;
  tree.commands = describeCommands();
  for (const CommandInfo& command : tree.commands) {
    const size_t space = command.path.find(' ');
    const std::string group = command.path.substr(0, space);
    if (tree.top.empty() || tree.top.back() != group) tree.top.push_back(group);
    if (space != std::string::npos) tree.subcommands[group].push_back(command.path.substr(space + 1));
  }
  return tree;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The values an option takes when its help names them ("all|codex|claude").
std::vector<std::string> choicesOf(const OptionInfo& option) {
  static const std::regex kChoices("([a-z]+(\\|[a-z]+)+)");
  std::smatch match;
  if (!std::regex_search(option.help, match, kChoices)) return {};
  std::vector<std::string> choices;
  std::string all = match[1];
  for (size_t start = 0;;) {
    const size_t bar = all.find('|', start);
    choices.push_back(all.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return choices;
}

enum class ValueKind { none, choice, directory, file, other };

ValueKind valueKind(const OptionInfo& option) {
  if (!option.takesValue) return ValueKind::none;
  if (!choicesOf(option).empty()) return ValueKind::choice;
  if (option.name.ends_with("-dir")) return ValueKind::directory;
  if (option.name == "db" || option.name == "binary" || option.name.ends_with("asset")) return ValueKind::file;
  return ValueKind::other;
}

std::string optionWords(const CommandInfo& command) {
  std::vector<std::string> words;
  for (const OptionInfo& option : command.options) words.push_back("--" + option.name);
  return joined(words);
}

std::string bashScript(const Tree& tree) {
  std::string text =
      "# bash completion for tallyglow\n"
      "_tallyglow() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W \"" + joined(tree.top) + " --version --help\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local command=\"${COMP_WORDS[1]}\"\n"
      "  case \"$command\" in\n";
  for (const auto& [group, subs] : tree.subcommands) {
    text += fmt::format(
        "    {0})\n"
        "      if [ \"$COMP_CWORD\" -eq 2 ]; then COMPREPLY=($(compgen -W \"{1}\" -- \"$cur\")); return; fi\n"
        "      command=\"{0} ${{COMP_WORDS[2]}}\" ;;\n",
        group, joined(subs));
  }
  text += "    completion) COMPREPLY=($(compgen -W \"bash zsh fish\" -- \"$cur\")); return ;;\n"
          "  esac\n"
          "  case \"$command\" in\n";
  for (const CommandInfo& command : tree.commands) {
    if (command.options.empty()) continue;
    text += fmt::format("    \"{}\")\n      case \"$prev\" in\n", command.path);
    for (const OptionInfo& option : command.options) {
      switch (valueKind(option)) {
        case ValueKind::choice:
          text += fmt::format("        --{}|-{}) COMPREPLY=($(compgen -W \"{}\" -- \"$cur\")); return ;;\n",
                              option.name, option.name, joined(choicesOf(option)));
          break;
        case ValueKind::directory:
          text += fmt::format("        --{}|-{}) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n", option.name,
                              option.name);
          break;
        case ValueKind::file:
          text += fmt::format("        --{}|-{}) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n", option.name,
                              option.name);
          break;
        case ValueKind::other:
          text += fmt::format("        --{}|-{}) return ;;\n", option.name, option.name);
          break;
        case ValueKind::none: break;
      }
    }
    text += fmt::format("      esac\n      COMPREPLY=($(compgen -W \"{}\" -- \"$cur\")) ;;\n", optionWords(command));
  }
  text += "  esac\n}\ncomplete -F _tallyglow tallyglow\n";
  return text;
}

std::string zshScript(const Tree& tree) {
  std::string text =
      "#compdef tallyglow\n"
      "# zsh completion for tallyglow\n"
      "_tallyglow() {\n"
      "  if (( CURRENT == 2 )); then\n"
      "    compadd -- " + joined(tree.top) + " --version --help\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  case $command in\n";
  for (const auto& [group, subs] : tree.subcommands) {
    text += fmt::format("    {0}) if (( CURRENT == 3 )); then compadd -- {1}; return; fi; command=\"{0} $words[3]\" ;;\n",
                        group, joined(subs));
  }
  text += "    completion) compadd -- bash zsh fish; return ;;\n"
          "  esac\n"
          "  case $command in\n";
  for (const CommandInfo& command : tree.commands) {
    if (command.options.empty()) continue;
    text += fmt::format("    \"{}\")\n      case $words[CURRENT-1] in\n", command.path);
    for (const OptionInfo& option : command.options) {
      switch (valueKind(option)) {
        case ValueKind::choice:
          text += fmt::format("        --{}) compadd -- {}; return ;;\n", option.name, joined(choicesOf(option)));
          break;
        case ValueKind::directory: text += fmt::format("        --{}) _files -/; return ;;\n", option.name); break;
        case ValueKind::file: text += fmt::format("        --{}) _files; return ;;\n", option.name); break;
        case ValueKind::other: text += fmt::format("        --{}) return ;;\n", option.name); break;
        case ValueKind::none: break;
      }
    }
    text += fmt::format("      esac\n      compadd -- {} ;;\n", optionWords(command));
  }
  text += "  esac\n}\n_tallyglow \"$@\"\n";
  return text;
}

std::string fishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fishScript(const Tree& tree) {
  std::string text = "# fish completion for tallyglow\ncomplete -c tallyglow -f\n";
  text += fmt::format("complete -c tallyglow -n __fish_use_subcommand -a {}\n", fishQuote(joined(tree.top)));
  text += "complete -c tallyglow -n __fish_use_subcommand -l version -d 'print the version'\n";
  for (const auto& [group, subs] : tree.subcommands) {
    text += fmt::format("complete -c tallyglow -n '__fish_seen_subcommand_from {}; and not __fish_seen_subcommand_from {}' -a {}\n",
                        group, joined(subs), fishQuote(joined(subs)));
  }
  text += "complete -c tallyglow -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'\n";
  for (const CommandInfo& command : tree.commands) {
    const size_t space = command.path.find(' ');
    std::string condition = "__fish_seen_subcommand_from " + command.path.substr(0, space);
    if (space != std::string::npos) condition += "; and __fish_seen_subcommand_from " + command.path.substr(space + 1);
    for (const OptionInfo& option : command.options) {
      std::string line = fmt::format("complete -c tallyglow -n {} -l {}", fishQuote(condition), option.name);
      switch (valueKind(option)) {
        case ValueKind::choice: line += " -x -a " + fishQuote(joined(choicesOf(option))); break;
        case ValueKind::directory: line += " -r -a '(__fish_complete_directories)'"; break;
        case ValueKind::file: line += " -r -F"; break;
        case ValueKind::other: line += " -x"; break;
        case ValueKind::none: break;
      }
      text += line + " -d " + fishQuote(option.help) + "\n";
    }
  }
  return text;
}

// Text for roff: a leading dot or quote is escaped, and backslashes doubled.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

base::Result<std::string> completionScript(std::string_view shell) {
  if (shell != "bash" && shell != "zsh" && shell != "fish") {
    return base::failf("unsupported shell {}: use bash, zsh or fish", base::quote(shell));
  }
  const Tree tree = describeTree();
  if (shell == "bash") return bashScript(tree);
  if (shell == "zsh") return zshScript(tree);
  return fishScript(tree);
}

// One example of each report and of the commands that answer questions.
constexpr const char* kExamples[] = {
    "tallyglow collect && tallyglow report today",
    "tallyglow report daily --days 7 --by-model",
    "tallyglow report today --cost                  # a COST column at list prices",
    "tallyglow report weekly --since 2026-10-01 --cost",
    "tallyglow report monthly --since 2026-01-01 --until 2026-12-31 --json",
    "tallyglow report projects --days 30 --cost     # projects by total, largest first",
    "tallyglow prices                               # the price table in force",
    "tallyglow prices --check                       # stored models without a price",
    "echo '{\"session_id\":\"s1\",\"cwd\":\"/src/app\"}' | tallyglow statusline",
    "# in ~/.claude/settings.json:",
    "#   {\"statusLine\": {\"type\": \"command\", \"command\": \"tallyglow statusline\"}}",
};

std::string manualPage() {
  const Tree tree = describeTree();
  std::string text = fmt::format(".TH TALLYGLOW 1 \"\" \"tallyglow {}\" \"User Commands\"\n", kVersion);
  text += ".SH NAME\ntallyglow \\- count the tokens your AI coding assistants spend, and publish a heatmap\n";
  text += ".SH SYNOPSIS\n.nf\n";
  std::string_view usage = kUsage;
  usage.remove_prefix(usage.find("Usage:\n") + 7);
  for (size_t start = 0; start < usage.size();) {
    size_t end = usage.find('\n', start);
    if (end == std::string_view::npos) end = usage.size();
    text += roff(base::trimSpace(usage.substr(start, end - start))) + "\n";
    start = end + 1;
  }
  text += ".fi\n.SH DESCRIPTION\n"
          "tallyglow collects every billed exchange of Claude Code, Codex and OpenCode into a local SQLite "
          "database, prints daily sums per assistant, writes usage.json and heatmap.svg, commits and pushes them "
          "with git, and installs a per-user job that does all of it daily.\n"
          "Errors are one line on standard error beginning with \"error:\", with exit status 1.\n"
          ".SH COMMANDS\n";
  for (const CommandInfo& command : tree.commands) {
    text += ".SS " + roff(command.path) + "\n";
    if (command.options.empty()) {
      text += "No options.\n";
      continue;
    }
    for (const OptionInfo& option : command.options) {
      text += ".TP\n.B \\-\\-" + roff(option.name) + (option.takesValue ? " \\fIvalue\\fR" : "") + "\n";
      text += roff(option.help);
      // Defaults that name this machine's paths would be wrong on the reader's.
      const bool pathValue = valueKind(option) == ValueKind::file || valueKind(option) == ValueKind::directory;
      if (option.takesValue && !pathValue && !option.defaultText.empty() && option.defaultText != "0") {
        text += " (default: " + roff(option.defaultText) + ")";
      }
      text += "\n";
    }
  }
  text += ".SH EXAMPLES\n.nf\n";
  for (const char* example : kExamples) text += roff(example) + "\n";
  text += ".fi\n";
  text += ".SH FILES\n.TP\n.I ~/.tallyglow/tallyglow.db\nthe usage database\n"
          ".TP\n.I ~/.tallyglow/logs/\nthe scheduled job's output\n"
          ".TP\n.I share/tallyglow/prices.json\nthe price table installed with the program\n"
          ".TP\n.I ~/.tallyglow/prices.json\nyour own prices, over the table's (same format)\n"
          ".SH ENVIRONMENT\nCLAUDE_CONFIG_DIR, CODEX_HOME, OPENCODE_DATA_DIR, XDG_DATA_HOME, TZ, "
          "TALLYGLOW_SCHEDULER.\n";
  return text;
}

base::Status runCompletion(Args args, Console& console) {
  if (args.size() != 1) return base::fail("completion needs one shell: bash, zsh or fish");
  auto script = completionScript(args[0]);
  if (!script) return base::fail(script.error());
  console.out << *script;
  return {};
}

}  // namespace cli
