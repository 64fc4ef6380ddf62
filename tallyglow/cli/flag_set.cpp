#include "tallyglow/cli/flag_set.h"

#include <limits>
#include <optional>

#include "base/quote.h"

namespace cli {
namespace {

constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// Underscores may only stand between digits, or between a base prefix and a digit.
bool underscoresOK(std::string_view s) {
  char previous = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hexadecimal = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char lower = static_cast<char>(s[1] | 0x20);
    if (lower == 'b' || lower == 'o' || lower == 'x') {
      hexadecimal = lower == 'x';
      i = 2;
      previous = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hexadecimal && lower >= 'a' && lower <= 'f')) {
      previous = '0';
      continue;
    }
    if (c == '_') {
      if (previous != '0') return false;
      previous = '_';
      continue;
    }
    if (previous == '_') return false;
    previous = '!';
  }
  return previous != '_';
}

std::optional<bool> parseBool(std::string_view text) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

}  // namespace

base::Result<int64_t> parseInteger(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return base::fail(kParseError);
  unsigned base = 10;
  if (s[0] == '0') {
    const char marker = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (marker == 'x') {
      base = 16, s.remove_prefix(2);
    } else if (marker == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (marker == 'o') {
      base = 8, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  bool sawUnderscore = false;
  uint64_t value = 0;
  for (char c : s) {
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    unsigned digit = 0;
    const char lower = static_cast<char>(c | 0x20);
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      digit = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return base::fail(kParseError);
    }
    if (digit >= base) return base::fail(kParseError);
    // An overflow is reported at once, whatever follows.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      return base::fail(kRangeError);
    }
    value = value * base + digit;
  }
  if (sawUnderscore && !underscoresOK(text)) return base::fail(kParseError);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (value > limit) return base::fail(kRangeError);
  if (negative) return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                    : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

void FlagSet::addString(const std::string& name, std::string* target, std::string def,
                        std::string help) {
  *target = def;
  m_options[name] = Option{Kind::text, std::move(help), std::move(def), target};
}

void FlagSet::addInt(const std::string& name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  m_options[name] = Option{Kind::integer, std::move(help), std::to_string(def), target};
}

void FlagSet::addBool(const std::string& name, bool* target, bool def, std::string help) {
  *target = def;
  m_options[name] = Option{Kind::boolean, std::move(help), def ? "true" : "false", target};
}

std::string FlagSet::listing() const {
  std::string text = "Usage of " + m_name + ":\n";
  for (const auto& [name, option] : m_options) {
    text += "  -" + name;
    if (option.kind == Kind::text) text += " string";
    if (option.kind == Kind::integer) text += " int";
    text += "\n    \t" + option.help;
    switch (option.kind) {
      case Kind::text:
        if (!option.defaultText.empty()) text += " (default " + base::quote(option.defaultText) + ")";
        break;
      case Kind::integer:
        if (option.defaultText != "0") text += " (default " + option.defaultText + ")";
        break;
      case Kind::boolean:
        if (option.defaultText != "false") text += " (default " + option.defaultText + ")";
        break;
    }
    text += "\n";
  }
  return text;
}

base::Status FlagSet::failWith(std::string message) {
  m_err << message << "\n" << listing();
  return base::fail(std::move(message));
}

base::Status FlagSet::setValue(const std::string& name, Option& option, const std::string& value) {
  if (option.kind == Kind::text) {
    *static_cast<std::string*>(option.target) = value;
    return {};
  }
  auto parsed = parseInteger(value);
  if (!parsed) {
    return failWith(fmt::format("invalid value {} for flag -{}: {}", base::quote(value), name,
                                parsed.error().message()));
  }
  *static_cast<int64_t*>(option.target) = *parsed;
  return {};
}

std::vector<OptionInfo> FlagSet::options() const {
  std::vector<OptionInfo> options;
  for (const auto& [name, option] : m_options) {
    options.push_back(OptionInfo{name, option.kind != Kind::boolean, option.help, option.defaultText});
  }
  return options;
}

base::Status FlagSet::parse(std::span<const std::string> args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return {};
    size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) return {};
    }
    std::string name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failWith("bad flag syntax: " + arg);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    auto found = m_options.find(name);
    if (found == m_options.end()) {
      if (name == "help" || name == "h") {
        m_err << listing();
        return base::fail(kHelpRequested);
      }
      return failWith("flag provided but not defined: -" + name);
    }
    Option& option = found->second;
    if (option.kind == Kind::boolean) {
      std::optional<bool> truth = hasValue ? parseBool(value) : std::optional<bool>(true);
      if (!truth) {
        return failWith(fmt::format("invalid boolean value {} for -{}: {}", base::quote(value),
                                    name, kParseError));
      }
      *static_cast<bool*>(option.target) = *truth;
      m_given.insert(name);
      continue;
    }
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return failWith("flag needs an argument: -" + name);
    if (auto set = setValue(name, option, value); !set) return set;
    m_given.insert(name);
  }
  return {};
}

bool FlagSet::given(const std::string& name) const { return m_given.contains(name); }

}  // namespace cli
