#include "tallyglow/cli/flag_set.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Parsed {
  std::string db;
  int64_t days = 0;
  bool json = false;
  std::string error;  // empty on success
  std::string stderrText;
};

const char* const kListing =
    "Usage of report daily:\n"
    "  -days int\n"
    "    \tnumber of local days to show (default 30)\n"
    "  -db string\n"
    "    \tsqlite database path (default \"/home/u/.tallyglow/tallyglow.db\")\n"
    "  -json\n"
    "    \temit JSON\n";

Parsed parse(std::vector<std::string> args) {
  std::ostringstream err;
  cli::FlagSet flags("report daily", err);
  Parsed parsed;
  flags.addString("db", &parsed.db, "/home/u/.tallyglow/tallyglow.db", "sqlite database path");
  flags.addInt("days", &parsed.days, 30, "number of local days to show");
  flags.addBool("json", &parsed.json, false, "emit JSON");
  auto status = flags.parse(args);
  if (!status) parsed.error = status.error().message();
  parsed.stderrText = err.str();
  return parsed;
}

TEST(FlagSet, ListingIsLexicalWithDefaultsOnlyWhenNonZero) {
  std::ostringstream err;
  cli::FlagSet flags("report daily", err);
  std::string db;
  int64_t days;
  bool json;
  flags.addString("db", &db, "/home/u/.tallyglow/tallyglow.db", "sqlite database path");
  flags.addInt("days", &days, 30, "number of local days to show");
  flags.addBool("json", &json, false, "emit JSON");
  EXPECT_EQ(flags.listing(), kListing);

  cli::FlagSet zeroes("x", err);
  std::string empty;
  int64_t zero;
  zeroes.addString("name", &empty, "", "a \"quoted\" help");
  zeroes.addInt("count", &zero, 0, "count");
  EXPECT_EQ(zeroes.listing(), "Usage of x:\n  -count int\n    \tcount\n  -name string\n    \ta \"quoted\" help\n");
}

TEST(FlagSet, ParsesValuesByTheSharedConventions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int64_t days;
    bool json;
    std::string db;
  } cases[] = {
      {"defaults", {}, 30, false, "/home/u/.tallyglow/tallyglow.db"},
      {"one hyphen, next argument", {"-days", "7"}, 7, false, "/home/u/.tallyglow/tallyglow.db"},
      {"two hyphens, equals", {"--days=7", "--db=/x"}, 7, false, "/x"},
      {"value beginning with a hyphen", {"--db", "-weird"}, 30, false, "-weird"},
      {"leading zero is octal", {"--days", "010"}, 8, false, "/home/u/.tallyglow/tallyglow.db"},
      {"hex, binary, octal, underscores", {"--days=0x1_0"}, 16, false, "/home/u/.tallyglow/tallyglow.db"},
      {"binary", {"--days=-0b101"}, -5, false, "/home/u/.tallyglow/tallyglow.db"},
      {"explicit octal", {"--days=+0o17"}, 15, false, "/home/u/.tallyglow/tallyglow.db"},
      {"decimal underscores", {"--days=1_000"}, 1000, false, "/home/u/.tallyglow/tallyglow.db"},
      {"last value wins", {"--days=1", "--days=2"}, 2, false, "/home/u/.tallyglow/tallyglow.db"},
      {"bare boolean", {"--json"}, 30, true, "/home/u/.tallyglow/tallyglow.db"},
      {"boolean takes no next argument", {"--json", "false", "--days=3"}, 30, true,
       "/home/u/.tallyglow/tallyglow.db"},
      {"explicit truth value", {"--json=T", "--json=False"}, 30, false, "/home/u/.tallyglow/tallyglow.db"},
      {"stops at a non-option", {"stray", "--days=3"}, 30, false, "/home/u/.tallyglow/tallyglow.db"},
      {"stops at a lone hyphen", {"-", "--days=3"}, 30, false, "/home/u/.tallyglow/tallyglow.db"},
      {"double hyphen is consumed", {"--", "--days=3"}, 30, false, "/home/u/.tallyglow/tallyglow.db"},
      {"min int64", {"--days=-9223372036854775808"}, INT64_MIN, false, "/home/u/.tallyglow/tallyglow.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.days, c.days);
    EXPECT_EQ(parsed.json, c.json);
    EXPECT_EQ(parsed.db, c.db);
    EXPECT_EQ(parsed.stderrText, "");
  }
}

TEST(FlagSet, ErrorsWriteMessageAndListing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--days"}, "flag needs an argument: -days"},
      {{"--days", "x"}, "invalid value \"x\" for flag -days: parse error"},
      {{"--days=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -days: value out of range"},
      {{"--days=99999999999999999999x"}, "invalid value \"99999999999999999999x\" for flag -days: value out of range"},
      {{"--days=1__0"}, "invalid value \"1__0\" for flag -days: parse error"},
      {{"--days=_1"}, "invalid value \"_1\" for flag -days: parse error"},
      {{"--days=08"}, "invalid value \"08\" for flag -days: parse error"},
      {{"--days=0x"}, "invalid value \"0x\" for flag -days: parse error"},
      {{"--days="}, "invalid value \"\" for flag -days: parse error"},
      {{"--json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"---days=1"}, "bad flag syntax: ---days=1"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.error, c.message);
    EXPECT_EQ(parsed.stderrText, c.message + "\n" + kListing);
  }
}

TEST(FlagSet, HelpWordsPrintTheListingOnly) {
  for (const char* word : {"-h", "-help", "--h", "--help"}) {
    SCOPED_TRACE(word);
    Parsed parsed = parse({word});
    EXPECT_EQ(parsed.error, "flag: help requested");
    EXPECT_EQ(parsed.stderrText, kListing);
  }
}

}  // namespace
