// Per-model reports, the version, completions and the installed layout,
// through the real binary and a real install.
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "tests/collect/claude_lines.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Goes back whole days of 86400 seconds plus one minute, so isoAgo(0) lies a minute in the past
// rather than at the running second, and isoAgo(2) is 172860 seconds back.
std::string isoAgo(int64_t days) {
  return base::formatUTC(base::Instant{base::now().seconds - days * 86400 - 60, 0, 0});
}

// Sums of the token columns of a report table, per DAY and PROVIDER.
std::map<std::string, int64_t> sumsByDayAndProvider(const std::string& table, bool byModel) {
  // A key is day, provider and the place of the number in its row, counted from the first number:
  // "2025-01-31 claude 0". The model is left out of the key, so tables with and without that
  // column can be compared directly.
  std::map<std::string, int64_t> sums;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string day, provider, model;
    words >> day >> provider;
    // The model has to be taken off before the numbers: left in the stream it would fail the first
    // numeric read, and the row would add nothing.
    if (byModel) words >> model;
    int64_t value = 0;
    // Stops at the first word that is not a whole number, or at the end of the line. A missing key
    // starts at zero, so rows that differ only in their model fold together: 100 and 103 in column
    // 0 become 203.
    for (int column = 0; words >> value; ++column) sums[day + " " + provider + " " + std::to_string(column)] += value;
  }
  return sums;
}

// Collects one set of replies, prints it with and without --by-model, and compares the two tables
// by their sums rather than by their text.
TEST(ByModel, RowsPerModelAddUpToThePlainReport) {
  TempHome home;
  std::string lines;
  const char* models[] = {"claude-opus-4-1", "claude-sonnet-4-5", "claude-haiku-4-5"};
  for (int i = 0; i < 12; ++i) {
    // i % 3 picks the day and (i / 3) % 3 the model, so every day gets all three models: i = 4 is
    // one day ago with claude-sonnet-4-5. The last three replies come round to claude-opus-4-1
    // again, which gives each day two replies of one model to add up.
    lines += ClaudeLine{.messageID = "m" + std::to_string(i), .timestamp = isoAgo(i % 3), .model = models[(i / 3) % 3],
                        .usage = output(100 + i)}.text();
  }
  writeText(home / ".claude/projects/p/a.jsonl", lines);
  ASSERT_EQ(runTallyglow({"collect"}).exitCode, 0);
  // Five days leave room around the replies, the oldest of which is two days and a minute old.
  const std::string plain = runTallyglow({"report", "daily", "--days", "5"}).out;
  const std::string byModel = runTallyglow({"report", "daily", "--days", "5", "--by-model"}).out;
  // MatchesRegex has to match the whole text, so the closing .* takes in the rest of the heading
  // and all rows below it.
  EXPECT_THAT(byModel, MatchesRegex("DAY          PROVIDER MODEL +INPUT .*"));
  // A split by model may neither lose nor repeat a reply. Those with i = 0, 3, 6 and 9 are of the
  // same age and carry 100, 103, 106 and 109: 418 in either table.
  EXPECT_EQ(sumsByDayAndProvider(byModel, true), sumsByDayAndProvider(plain, false));
  // Equal sums alone would not show that anything was split; the extra lines do.
  EXPECT_GT(std::count(byModel.begin(), byModel.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
  // JSON: the model after the provider, rows sorted by day, provider, model.
  const std::string json = runTallyglow({"report", "today", "--json", "--by-model"}).out;
  EXPECT_THAT(json, HasSubstr("\"provider\": \"claude\",\n      \"model\": \"claude-haiku-4-5\",\n      \"input_tokens\""));
  // The claude-opus-4-1 replies were written first, so haiku ahead of opus shows sorting by name
  // and not the order of arrival.
  EXPECT_LT(json.find("claude-haiku-4-5"), json.find("claude-opus-4-1"));
  // Without the option, the designed layout.
  EXPECT_THAT(runTallyglow({"report", "today", "--json"}).out, Not(HasSubstr("\"model\"")));
}

TEST(Version, BothSpellingsPrintTheVersion) {
  for (const char* word : {"--version", "version"}) {
    auto run = runTallyglow({word});
    EXPECT_EQ(run.exitCode, 0);
    // The optional group admits a build suffix such as +g0a1b2c after the three numbers. As the
    // whole output must match, nothing may follow the line end.
    EXPECT_THAT(run.out, MatchesRegex("tallyglow [0-9]+\\.[0-9]+\\.[0-9]+(\\+g[0-9a-f]+)?\n"));
  }
}

// Loads the bash script in a real shell and asks it for answers; the zsh and fish scripts are only
// searched for an option, so neither shell is needed.
TEST(Completion, BashLoadsItAndCompletesCommandsAndValues) {
  TempDir dir;
  auto script = runTallyglow({"completion", "bash"});
  ASSERT_EQ(script.exitCode, 0);
  writeText(dir / "tallyglow.bash", script.out);
  // Plays the part of bash at a Tab press: COMP_WORDS holds the words typed, COMP_CWORD the index
  // of the one to complete, counted from the command name at 0, and the function leaves its
  // answers in COMPREPLY. In "tallyglow rep" index 1 is "rep". set -e makes a failed source or a
  // missing registration end the probe with an error.
  const std::string probe =
      "set -e\nsource \"$1\"\n"
      "complete -p tallyglow\n"
      "COMP_WORDS=(tallyglow rep); COMP_CWORD=1; _tallyglow; echo \"[${COMPREPLY[*]}]\"\n"
      "COMP_WORDS=(tallyglow generate heatmap --theme d); COMP_CWORD=4; _tallyglow; echo \"[${COMPREPLY[*]}]\"\n"
      "COMP_WORDS=(tallyglow schedule ''); COMP_CWORD=2; _tallyglow; echo \"[${COMPREPLY[*]}]\"\n"
      "COMP_WORDS=(tallyglow report daily --by); COMP_CWORD=3; _tallyglow; echo \"[${COMPREPLY[*]}]\"\n";
  // After bash -c, the first argument following the script text becomes $0 and the next one $1.
  // The second "bash" fills $0, so that the path arrives as "$1" and needs no quoting inside the
  // probe.
  auto run = base::runProcess(base::ProcessRequest{"bash", {"-c", probe, "bash", dir / "tallyglow.bash"}, "", std::nullopt, ""});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 0) << run->err;
  // The first line is the registration, then one bracketed line per probe in order: "d" leaves
  // only dark, and the empty word after schedule brings all three of its answers.
  EXPECT_EQ(run->out, "complete -F _tallyglow tallyglow\n[report]\n[dark]\n[install status remove]\n[--by-model]\n");
  for (const char* shell : {"zsh", "fish"}) {
    auto other = runTallyglow({"completion", shell});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_THAT(other.out, HasSubstr("by-model"));
  }
  EXPECT_EQ(runTallyglow({"completion", "tcsh"}).err, "error: unsupported shell \"tcsh\": use bash, zsh or fish\n");
}

// The options a command's -h lists.
std::set<std::string> helpOptions(const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  args.push_back("-h");
  // The listing is taken from the error stream, since that is where -h prints it.
  const std::string listing = runTallyglow(args).err;
  std::set<std::string> options;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // An option line begins with two spaces and one dash, and its name runs to the next space: "
    // -days int" gives "days", stored as --days to match the spelling in the manual and the
    // completions. With no space after the name, the length reaches past the end and substr takes
    // the rest of the line.
    if (line.starts_with("  -")) options.insert("--" + line.substr(3, line.find(' ', 3) - 3));
  }
  return options;
}

// Takes the binary's own -h listing as the measure and holds the built manual page and the bash
// completion against it, command by command. An option added in one place only fails here.
TEST(Catalogue, EveryCommandsOptionsAreInTheManualAndTheCompletions) {
  std::ifstream manFile(std::string(TALLYGLOW_BUILD_DIR) + "/share/man/man1/tallyglow.1");
  const std::string man((std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
  const std::string bash = runTallyglow({"completion", "bash"}).out;
  // This list is kept by hand: a command that is not in it is not checked. The words are both the
  // arguments for -h and, joined by a space, the heading to look for.
  const std::vector<std::vector<std::string>> commands = {
      {"collect"},          {"report", "today"},   {"report", "daily"},     {"report", "weekly"},
      {"report", "monthly"}, {"generate", "heatmap"}, {"run", "daily"},      {"sync", "github"},
      {"schedule", "install"}, {"schedule", "status"}, {"doctor"},         {"forget"}};
  for (const auto& command : commands) {
    const std::string name = fmt::format("{}", fmt::join(command, " "));
    SCOPED_TRACE(name);
    const std::set<std::string> options = helpOptions(command);
    EXPECT_FALSE(options.empty());
    // The manual's section of the command, and the completion's case.
    const size_t section = man.find(".SS " + name + "\n");
    // Ends the test here when the heading is missing, because substr would throw on a start of
    // npos.
    ASSERT_NE(section, std::string::npos);
    // The search for the next heading starts four characters on, past this section's own ".SS ".
    // For the last section it finds nothing, and the huge length that results still means "to the
    // end".
    const std::string manPart = man.substr(section, man.find(".SS ", section + 4) - section);
    const size_t branch = bash.find("    \"" + name + "\")");
    ASSERT_NE(branch, std::string::npos);
    // Looks first for the list of options behind the case label and only then for the ";;" that
    // ends it. A search straight from the label would stop at any ";;" standing before that list.
    const std::string bashPart = bash.substr(branch, bash.find(";;\n", bash.find("COMPREPLY=($(compgen -W \"--", branch)) - branch);
    std::set<std::string> inManual;
    for (size_t at = 0; (at = manPart.find(".B \\-\\-", at)) != std::string::npos;) {
      // Skips the seven characters of ".B \-\-", which leaves the bare name up to a space or line
      // end. The page escapes each hyphen, so "by\-model" is turned back into "by-model" below;
      // every pass removes one backslash, so that loop ends.
      at += 7;
      std::string option = manPart.substr(at, manPart.find_first_of(" \n", at) - at);
      for (size_t dash; (dash = option.find("\\-")) != std::string::npos;) option.replace(dash, 2, "-");
      inManual.insert("--" + option);
    }
    // Compared as whole sets, so an option the manual describes but the command does not list
    // fails too.
    EXPECT_EQ(inManual, options);
    for (const std::string& option : options) EXPECT_NE(bashPart.find(option), std::string::npos) << option;
  }
  // run daily's own option, which its listing once lacked.
  EXPECT_TRUE(helpOptions({"run", "daily"}).contains("--provider"));
}

// Installs the built tree into an empty directory, then checks the files, the installed binary and
// the manual page there. As the prefix starts empty, whatever is found came from this install.
TEST(Install, APrefixHoldsEveryFile) {
  TempDir prefix;
  auto installed = base::runProcess(base::ProcessRequest{
      "cmake", {"--install", TALLYGLOW_BUILD_DIR, "--prefix", prefix.path()}, "", std::nullopt, ""});
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->exitCode, 0) << installed->err;
  for (const char* file : {"bin/tallyglow", "bin/TallyglowMenu", "share/applications/tallyglow-menu.desktop",
                           "share/icons/hicolor/scalable/apps/tallyglow.svg",
                           "share/icons/hicolor/scalable/apps/tallyglow-symbolic.svg", "share/man/man1/tallyglow.1",
                           "share/bash-completion/completions/tallyglow", "share/zsh/vendor-completions/_tallyglow",
                           "share/fish/vendor_completions.d/tallyglow.fish"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file));
  }
  // Runs the copy under the prefix, which shows that the binary starts from its installed place
  // and not just from the build tree.
  auto version = base::runProcess(base::ProcessRequest{prefix / "bin/tallyglow", {"--version"}, "", std::nullopt, ""});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->exitCode, 0);
  // The manual page is well formed: man renders it without a warning.
  auto man = base::runProcess(base::ProcessRequest{
      "sh", {"-c", "MANWIDTH=80 man --warnings -l \"$1\" 2>&1 >/dev/null", "sh", prefix / "share/man/man1/tallyglow.1"},
      "", std::nullopt, ""});
  ASSERT_TRUE(man);
  // The order of the redirections matters: "2>&1 >/dev/null" first points errors at the captured
  // stream and then drops the rendered page, so only warnings are left to read. Written the other
  // way round, both would vanish and the test could not fail.
  EXPECT_EQ(man->out, "");
}

}  // namespace
