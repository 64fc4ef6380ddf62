#pragma once
// The option set shared by every command with options.
//
//   FlagSet flags("report daily", err);
//   int64_t days = 0;
//   flags.addInt("days", &days, 30, "number of local days to show");
//   if (auto parsed = flags.parse(args); !parsed) return parsed;
//
// Options take one or two hyphens; values follow "=" or come as the next
// argument (even when it begins with a hyphen). Parsing stops at the first
// non-option, a lone "-", or after "--". On an error the message and the
// option listing are written to err and the error is returned; "-h" and
// "--help" write the listing and return "flag: help requested".

#include <cstdint>
#include <map>
#include <set>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace cli {

inline constexpr const char* kHelpRequested = "flag: help requested";

// What the completions and the manual page are made from: every command
// with its options, read from the routing tables and the same option
// declarations the commands parse with (see Subcommand).
struct OptionInfo {
  std::string name;
  bool takesValue = true;
  std::string help;
  std::string defaultText;
};
struct CommandInfo {
  std::string path;  // "report daily"
  std::vector<OptionInfo> options;
};

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& err) : m_name(std::move(name)), m_err(err) {}

  void addString(const std::string& name, std::string* target, std::string def, std::string help);
  void addInt(const std::string& name, int64_t* target, int64_t def, std::string help);
  void addBool(const std::string& name, bool* target, bool def, std::string help);

  base::Status parse(std::span<const std::string> args);
  // Whether the option was on the command line (even with an empty value).
  bool given(const std::string& name) const;

  // "Usage of <name>:" and one entry per option in lexical order.
  std::string listing() const;
  // The options declared, in the same order.
  std::vector<OptionInfo> options() const;

 private:
  enum class Kind { text, integer, boolean };
  struct Option {
    Kind kind;
    std::string help;
    std::string defaultText;
    void* target;
  };

  base::Status failWith(std::string message);
  base::Status setValue(const std::string& name, Option& option, const std::string& value);

  std::string m_name;
  std::ostream& m_err;
  std::map<std::string, Option> m_options;
  std::set<std::string> m_given;
};

// Integer parsing with sign, base prefixes (0x, 0b, 0o, leading 0) and underscores.
// Returns "parse error" or "value out of range" as the error text.
base::Result<int64_t> parseInteger(std::string_view text);

}  // namespace cli
