// The published page in a real browser: headless Chromium opens index.html
// as generate writes it, for three assistants, two machines and a year.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "base/time.h"
#include "tallyglow/export/heat_scale.h"
#include "tallyglow/export/usage_export.h"
#include "tallyglow/publish/generate.h"
#include "tests/page/devtools_browser.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing_support;

constexpr int kDays = 365;
// Days are numbered from the oldest: index 0 is 2025-12-16 and index 364 is 2026-12-15.
constexpr int kToday = kDays - 1;

// Days with nothing at all: the first ten, three gaps, and today (not begun).
bool active(int i) {
  return i >= 10 && i != 50 && i != 120 && i != 121 && i != 300 && i != kToday;
}

// Built from brace lists in this order below, so reordering the fields would silently swap the
// assistants' figures.
struct Figures {
  int64_t claude = 0;
  int64_t codex = 0;
  int64_t opencode = 0;
  int64_t total() const { return claude + codex + opencode; }
};

// Claude's figure differs on each active day, which makes a mixed-up day visible. Day 200 gives
// 8400 for Claude, 700 for Codex and 0 for OpenCode, 9100 together; every thirtieth day has a
// spike of 20000 if it is active.
Figures studio(int i) {
  if (!active(i)) return {};
  return {1000 + 37 * i, i % 2 == 0 ? 500 + i : 0, i % 30 == 0 ? 20000 : 0};
}
// Has no Codex at all, which the filter test relies on to see a machine at zero. Day 200 gives 200
// and day 77 gives 300.
Figures laptop(int i) {
  if (!active(i)) return {};
  return {i % 5 == 0 ? 200 : 0, 0, i % 4 == 1 ? 300 : 0};
}
// What the page should show for a day once the two machines are merged: on day 200, 8600 + 700 + 0
// = 9300.
Figures both(int i) {
  const Figures a = studio(i), b = laptop(i);
  return {a.claude + b.claude, a.codex + b.codex, a.opencode + b.opencode};
}

// 2026-12-15 12:00 UTC; the zone is UTC.
const base::Instant kNow{1797336000, 0, 0};

// The key matches the page's data-day attribute, so it serves in selectors as well as in expected
// text.
std::string dayOf(int i) {
  return base::dayKey(base::addDays(base::localDate(kNow.seconds), i - kToday));
}

std::string artifactPath(const std::string& name) {
  const std::string dir = std::string(TALLYGLOW_BUILD_DIR) + "/test-artifacts/page";
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// The page and its files for the year, written as generate writes them.
class PublishedPage : public ::testing::Test {
 protected:
  // The laptop's file is written first, because writeArtifacts is given the studio's rows alone
  // and takes the other machine from the output directory. The time zone comes before both, as
  // dayOf() works with local dates.
  void SetUp() override {
    applyTimeZone();
    writeMachine("laptop", laptop);
    std::vector<model::DailyUsageRow> rows;
    for (int i = 0; i < kDays; ++i) {
      const Figures f = studio(i);
      for (const auto& [provider, tokens] :
           {std::pair{"claude", f.claude}, {"codex", f.codex}, {"opencode", f.opencode}}) {
        // Days without use get no row here, while the laptop's file has a row for each day, so the
        // page is built from both a sparse and a full source.
        if (tokens <= 0) continue;
        model::DailyUsageRow row;
        row.Day = dayOf(i);
        row.Provider = provider;
        row.TotalTokens = tokens;
        rows.push_back(row);
      }
    }
    publish::GenerateOptions options;
    options.OutputDir = docs();
    options.Now = kNow;
    options.Machine = "studio";
    std::ostringstream out;
    auto written = publish::writeArtifacts(options, rows, out);
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests can count on
    // the page being there.
    ASSERT_TRUE(written) << written.error().message();
    ASSERT_EQ(written->page, docs() + "/index.html");
  }

  // Writes a machine's export as if it came from another store. Codex is not copied into the
  // providers, though total() would count it, so a figures function that has Codex needs a line
  // for it here.
  void writeMachine(const std::string& name, Figures (*figures)(int), const std::string& extraProvider = "") {
    exporter::UsageExport usage;
    usage.GeneratedAt = "2026-12-15T11:00:00Z";
    usage.Timezone = "UTC";
    usage.Days = kDays;
    usage.StoreID = "other-store";
    for (int i = 0; i < kDays; ++i) {
      const Figures f = figures(i);
      exporter::DailySummary row{dayOf(i), f.total(), {}};
      if (f.claude > 0) row.Providers["claude"] = f.claude;
      if (f.opencode > 0) row.Providers["opencode"] = f.opencode;
      // Adds one token on each day that has use, to the provider and to the total alike, so that
      // the row still adds up.
      if (!extraProvider.empty() && f.total() > 0) {
        row.Providers[extraProvider] = 1;
        row.TotalTokens += 1;
      }
      usage.Rows.push_back(row);
    }
    writeText(docs() + "/machines/" + name + ".json", exporter::usageJSON(usage));
  }

  std::string docs() const { return home / "docs"; }
  std::string fileURL() const { return "file://" + docs() + "/index.html"; }

  // The centre of the first element the selector finds, in the viewport.
  static std::pair<double, double> centreOf(DevToolsBrowser& browser, const std::string& selector) {
    // The selector is pasted between single quotes, so it must contain none. Scrolling comes first
    // because the rectangle is measured in the viewport, as mouse positions are; the result holds
    // until the page scrolls again.
    browser.evaluateJSON(
        fmt::format("document.querySelector('{}').scrollIntoView({{block: 'center'}})", selector));
    const std::string x = browser.evaluateJSON(
        fmt::format("(() => {{ const r = document.querySelector('{}').getBoundingClientRect(); return r.left "
                    "+ r.width / 2; }})()",
                    selector));
    const std::string y = browser.evaluateJSON(
        fmt::format("(() => {{ const r = document.querySelector('{}').getBoundingClientRect(); return r.top "
                    "+ r.height / 2; }})()",
                    selector));
    return {std::stod(x), std::stod(y)};
  }

  // Reads the plain digits of data-value, not the formatted text, so results compare with
  // std::to_string().
  static std::string stat(DevToolsBrowser& browser, const std::string& key) {
    return browser.evaluate(
        fmt::format("document.querySelector('[data-stat=\"{}\"] .value').dataset.value", key));
  }

  // What the tooltip shows, row by row: "date", "total", then "name=figure".
  static std::vector<std::string> tooltip(DevToolsBrowser& browser) {
    // A hidden tooltip gives the single line "hidden". The total comes from data-value without
    // commas, while the rows give their visible text, so expected rows go through commas() and
    // totals do not.
    const std::string text = browser.evaluate(
        "(() => { const t = document.getElementById('tip'); if (t.hidden) return 'hidden';"
        " const parts = [t.querySelector('.date').textContent, t.querySelector('.total').dataset.value];"
        " for (const r of t.querySelectorAll('tr')) parts.push(r.cells[0].textContent + '=' + "
        "r.cells[1].textContent);"
        " return parts.join('\\n'); })()");
    return linesOf(text);
  }

  static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempHome home;
};

// A count as the page writes it: 1,234,567.
std::string commas(int64_t n) {
  // A comma goes before a digit when the number of digits left is a multiple of three: 8400 gets
  // one at index 1, with three left. The check for i > 0 keeps 123456 from starting with one.
  // Meant for counts, not for negative numbers.
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

TEST_F(PublishedPage, HeatmapHasThePicturesCellsAndColours) {
  // The picture's day cells in order, with their fills.
  const std::string svg = readText(docs() + "/heatmap.svg");
  // Captures the fill first and the date second; the expected lines turn them round to match what
  // the page is asked for.
  const std::regex cell("fill=\"(#[0-9a-f]{6})\"><title>([0-9-]{10}): ");
  std::vector<std::string> expected;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell); it != std::sregex_iterator(); ++it) {
    expected.push_back((*it)[2].str() + " " + (*it)[1].str());
  }
  // 53 week columns of seven days. An expression that no longer fits the picture's markup would
  // fail here instead of comparing two empty lists.
  ASSERT_EQ(expected.size(), 53u * 7);

  DevToolsBrowser browser;
  // Chosen explicitly, so the colours do not depend on the preference of the machine running the
  // test.
  browser.setColorScheme("light");
  browser.open(fileURL());
  // The computed colour comes as decimal numbers, so each is turned into two hex digits: rgb(10,
  // 0, 255) becomes #0a00ff, the form of the picture's fills.
  const std::string shown = browser.evaluate(
      "[...document.querySelectorAll('#heat .cell')].map(c => c.dataset.day + ' #' +"
      " getComputedStyle(c).backgroundColor.match(/\\d+/g).map(n => (+n).toString(16).padStart(2, "
      "'0')).join(''))"
      ".join('\\n')");
  const std::vector<std::string> actual = linesOf(shown);
  // Has to be fatal, since the loop uses the same index in both lists.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "cell " << i;
  // Month and weekday labels as the picture places them.
  EXPECT_EQ(
      browser.evaluate("[...document.querySelectorAll('#heat .weekday')].map(w => w.textContent).join(' ')"),
      "Mon Wed Fri");
  // The days start in mid-December 2025, yet the first label is Jan: that partial month gets none,
  // and the one Dec belongs to 2026.
  EXPECT_EQ(
      browser.evaluate("[...document.querySelectorAll('#heat .month')].map(m => m.textContent).join(' ')"),
      "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
}

TEST_F(PublishedPage, TooltipShowsADaysFiguresOnHoverAndOnFocus) {
  DevToolsBrowser browser;
  browser.open(fileURL());
  const int day = 200;
  const Figures all = both(day), mine = studio(day), theirs = laptop(day);
  auto [x, y] = centreOf(browser, "[data-day=\"" + dayOf(day) + "\"]");
  browser.moveMouse(x, y);
  // Parsed and read in UTC. With getDay() a zone west of Greenwich would give the day before.
  const std::string weekday = browser.evaluate(fmt::format(
      "['Sun','Mon','Tue','Wed','Thu','Fri','Sat'][new Date('{}T00:00:00Z').getUTCDay()]", dayOf(day)));
  // Day 200 is 2026-07-04 with a total of 9300. OpenCode has nothing that day and is still
  // expected as a row with 0.
  EXPECT_THAT(tooltip(browser),
              ElementsAre(weekday + " " + dayOf(day), std::to_string(all.total()),
                          "Claude Code=" + commas(all.claude), "Codex=" + commas(all.codex),
                          "OpenCode=" + commas(all.opencode), "laptop=" + commas(theirs.total()),
                          "studio=" + commas(mine.total())));

  // Keyboard: Tab from the last filter button reaches today's cell; arrows move by week and day.
  browser.moveMouse(1, 1);
  // Focus is placed by script so that the next Tab starts from a known element.
  browser.evaluateJSON("document.querySelector('#filters button:last-child').focus()");
  browser.press("Tab");
  EXPECT_EQ(browser.evaluate("document.activeElement.dataset.day"), dayOf(kToday));
  // Today is the last index, which active() rules out, so its total is 0.
  EXPECT_EQ(tooltip(browser).at(1), "0");
  browser.press("ArrowLeft");
  browser.press("ArrowUp");
  // Left goes back seven days and Up one more, from Tuesday the 15th to Monday the 7th.
  EXPECT_EQ(browser.evaluate("document.activeElement.dataset.day"), dayOf(kToday - 8));
  EXPECT_EQ(tooltip(browser).at(1), std::to_string(both(kToday - 8).total()));
  // The attribute ties the focused cell to the tooltip for screen readers.
  EXPECT_EQ(browser.evaluate("document.activeElement.getAttribute('aria-describedby')"), "tip");
  browser.press("Escape");
  EXPECT_THAT(tooltip(browser), ElementsAre("hidden"));
}

TEST_F(PublishedPage, OneAssistantRedrawsTheFiguresAndStreaks) {
  DevToolsBrowser browser;
  browser.open(fileURL());
  Figures sum;
  int64_t busiest = 0;
  int busiestDay = 0;
  for (int i = 0; i < kDays; ++i) {
    const Figures f = both(i);
    sum.claude += f.claude;
    sum.codex += f.codex;
    sum.opencode += f.opencode;
    // The strict comparison keeps the earliest of equal days. Here the result is day 360, where an
    // OpenCode spike meets high Claude figures: 35180 on the studio and 200 on the laptop.
    if (f.total() > busiest) {
      busiest = f.total();
      busiestDay = i;
    }
  }
  // By hand: active runs 10-49, 51-119, 122-299 and 301-363; today is empty.
  EXPECT_EQ(stat(browser, "total"), std::to_string(sum.total()));
  EXPECT_EQ(stat(browser, "busiest"), std::to_string(busiest));
  EXPECT_EQ(browser.evaluate("document.querySelector('[data-stat=\"busiest\"]').dataset.day"),
            dayOf(busiestDay));
  // Days 122 to 299, both included: 299 - 122 + 1.
  EXPECT_EQ(stat(browser, "longest"), "178");
  // Days 301 to 363. Today has no use yet, and that does not break the streak.
  EXPECT_EQ(stat(browser, "current"), "63");
  // Takes away the ten leading days, the four days in the three gaps, and today.
  EXPECT_EQ(stat(browser, "active"), std::to_string(365 - 10 - 4 - 1));
  EXPECT_EQ(
      browser.evaluate("[...document.querySelectorAll('#shares li')].map(l => l.dataset.assistant + '=' +"
                       " l.dataset.tokens).join(' ')"),
      fmt::format("claude={} codex={} opencode={}", sum.claude, sum.codex, sum.opencode));
  EXPECT_EQ(browser.evaluateJSON("document.querySelectorAll('#weeks .week').length"), "12");

  auto [x, y] = centreOf(browser, "#filters [data-filter=\"codex\"]");
  browser.click(x, y);
  EXPECT_EQ(browser.evaluate("document.querySelector('[aria-pressed=\"true\"]').dataset.filter"), "codex");
  // Codex runs on even active days only: no two in a row, and none since yesterday.
  EXPECT_EQ(stat(browser, "total"), std::to_string(sum.codex));
  EXPECT_EQ(stat(browser, "longest"), "1");
  // Yesterday is index 363, an odd day without Codex, so unlike the streak above this one does not
  // reach over today.
  EXPECT_EQ(stat(browser, "current"), "0");
  // Codex grows with the index, so its busiest day is the last even active one, 362, with 862
  // tokens.
  EXPECT_EQ(stat(browser, "busiest"), std::to_string(500 + 362));
  int64_t lastWeeks = 0;
  const base::Date today = base::localDate(kNow.seconds);
  const int sinceSunday = static_cast<int>(std::chrono::weekday(std::chrono::sys_days(today)).c_encoding());
  // Weeks start on Sunday. Today is a Tuesday, so the range starts at 364 - 2 - 77 = 285 and
  // covers eleven full weeks and three days, the twelve bars counted above.
  for (int i = kToday - sinceSunday - 77; i <= kToday; ++i) lastWeeks += both(i).codex;
  // Data attributes are strings, and the unary plus makes them numbers; without it the sum would
  // be joined text.
  EXPECT_EQ(browser.evaluateJSON(
                "[...document.querySelectorAll('#weeks .week')].reduce((s, w) => s + +w.dataset.tokens, 0)"),
            std::to_string(lastWeeks));
  // A day's cell now holds Codex's figure, and its machines show Codex's too.
  EXPECT_EQ(
      browser.evaluate(fmt::format("document.querySelector('[data-day=\"{}\"]').dataset.tokens", dayOf(200))),
      std::to_string(studio(200).codex));
  auto [cx, cy] = centreOf(browser, "[data-day=\"" + dayOf(200) + "\"]");
  browser.moveMouse(cx, cy);
  EXPECT_THAT(tooltip(browser), ::testing::Contains("studio=" + commas(studio(200).codex)));
  // A machine without the chosen assistant stays listed with zero instead of dropping out.
  EXPECT_THAT(tooltip(browser), ::testing::Contains("laptop=0"));
}

TEST_F(PublishedPage, ReadsInLightAndDarkOnAPhoneAndAWideScreen) {
  DevToolsBrowser browser;
  for (const char* scheme : {"light", "dark"}) {
    browser.setColorScheme(scheme);
    for (int width : {1600, 1280, 360, 320}) {
      // Scheme and size are set before loading, so the page is laid out for them from the start.
      browser.setViewport(width, 900);
      browser.open(fileURL());
      // Nothing but the calendar's own box scrolls sideways, and today's end of it is in view.
      EXPECT_EQ(browser.evaluateJSON("document.documentElement.scrollWidth <= window.innerWidth"), "true")
          << scheme << " " << width;
      // The newest day sits at the right end, so on a narrow screen this holds if the calendar's
      // box has been scrolled to its end.
      EXPECT_EQ(browser.evaluateJSON(fmt::format("document.querySelector('[data-day=\"{}\"]')"
                                                 ".getBoundingClientRect().right <= window.innerWidth",
                                                 dayOf(kToday))),
                "true")
          << scheme << " " << width;
      // Four widths are checked for layout, but a picture is kept for two of them, one wide and
      // one phone, in each scheme.
      if (width != 1280 && width != 360) continue;
      const std::string png = browser.screenshot();
      ASSERT_GT(png.size(), 1000u);
      // A PNG file starts with a byte that is not text, followed by these three letters.
      EXPECT_EQ(png.substr(1, 3), "PNG");
      writeText(artifactPath(fmt::format("page-{}-{}.png", scheme, width)), png);
    }
    // The expected colours come from the exporter's own tables, so the page's styles cannot drift
    // from them unnoticed.
    const auto& palette = std::string_view(scheme) == "dark" ? exporter::kDarkHeat : exporter::kLightHeat;
    // Stops after three numbers, because a colour with transparency has a fourth.
    const std::string toHex =
        ".match(/\\d+/g).slice(0, 3).map(n => (+n).toString(16).padStart(2, '0')).join('')";
    EXPECT_EQ("#" + browser.evaluate("getComputedStyle(document.body).backgroundColor" + toHex),
              palette.background);
    // Day 0 is one of the ten empty leading days, so its cell has the lowest level's colour.
    EXPECT_EQ(
        "#" + browser.evaluate(fmt::format("getComputedStyle(document.querySelector('[data-day=\"{}\"]'))"
                                           ".backgroundColor{}",
                                           dayOf(0), toHex)),
        palette.levels[0]);
  }
}

TEST_F(PublishedPage, WithScriptsOffThePictureStandsIn) {
  DevToolsBrowser browser;
  browser.openWithoutScripts(fileURL());
  // With scripts off the parser builds real elements inside noscript, so the selector finds the
  // image; with scripts on the content would be plain text. The width check that follows works
  // because an image that failed to load has a natural width of 0.
  EXPECT_EQ(browser.evaluate("document.querySelector('noscript img').getAttribute('src')"), "heatmap.svg");
  // The picture loaded (the page's policy lets it), and the explorer stays hidden.
  EXPECT_EQ(browser.evaluateJSON("document.querySelector('noscript img').naturalWidth > 600"), "true");
  // The explorer is hidden in the markup itself, so without a script it remains so.
  EXPECT_EQ(browser.evaluateJSON("document.getElementById('app').hidden"), "true");
  writeText(artifactPath("page-no-script.png"), browser.screenshot());
}

// python3's static server on a free port of the loopback address, for the page as a site serves it.
class StaticServer {
 public:
  // Returns once the server has announced its port, so url() can be used straight away.
  explicit StaticServer(const std::string& dir) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The server logs its requests to stderr, which would otherwise mix with the test's output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Port 0 lets the system choose a free one. Without -u, Python would hold back the
    // announcement in its buffer, as stdout is a pipe, and the read below would not finish.
    const std::vector<std::string> args = {"python3",     "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                           "--directory", dir,  "0"};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("python3 could not be started");
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    std::string line;
    // Reads byte by byte up to the newline. If the server exits early the read ends too, because
    // this process has closed its own write end, and the missing port is reported.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t at = line.find(" port ");
    if (at == std::string::npos) throw std::runtime_error("no port from the server: " + line);
    // Skips the six characters of " port "; stoi then stops at the blank after the number.
    m_port = std::stoi(line.substr(at + 6));
  }
  ~StaticServer() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  // A copy would stop and wait for the same process a second time.
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  std::string url(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}/{}", m_port, path);
  }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

TEST_F(PublishedPage, ServedOverHTTPItReadsTheFilesAndShowsTheSameAsFromDisk) {
  // One string for the totals, the cells' classes and the window label, so a single comparison
  // covers them for each way of loading.
  const std::string summary =
      "[...document.querySelectorAll('[data-stat] .value')].map(v => v.dataset.value).join(' ') + ' | ' +"
      "[...document.querySelectorAll('#heat .cell')].map(c => c.className).join(' ') + ' | ' +"
      "document.getElementById('window').textContent";
  DevToolsBrowser browser;
  browser.open(fileURL());
  // Opened from disk, the page uses the data it carries. The same attribute reads "files" when it
  // fetched them and "fallback" when that failed.
  EXPECT_EQ(browser.evaluate("document.getElementById('source').dataset.source"), "embedded");
  const std::string fromDisk = browser.evaluate(summary);
  auto [x, y] = centreOf(browser, "[data-day=\"" + dayOf(77) + "\"]");
  browser.moveMouse(x, y);
  const auto diskTip = tooltip(browser);

  StaticServer server(docs());
  browser.open(server.url("index.html"));
  EXPECT_EQ(browser.evaluate("document.getElementById('source').dataset.source"), "files");
  EXPECT_EQ(browser.evaluate(summary), fromDisk);
  // Takes the pointer off the calendar, so that the next move enters the cell anew and brings up
  // the tooltip.
  browser.moveMouse(1, 1);
  std::tie(x, y) = centreOf(browser, "[data-day=\"" + dayOf(77) + "\"]");
  browser.moveMouse(x, y);
  EXPECT_EQ(tooltip(browser), diskTip);
  // Makes sure that the two equal tooltips had content and were not both hidden; day 77 has 300 on
  // the laptop.
  EXPECT_THAT(diskTip, ::testing::Contains("laptop=" + commas(laptop(77).total())));

  // A site that lost usage.json still shows what the page carries.
  std::filesystem::remove(docs() + "/usage.json");
  // The server reads the directory on each request, so the removed file is missed without a
  // restart.
  browser.open(server.url("index.html"));
  EXPECT_EQ(browser.evaluate("document.getElementById('source').dataset.source"), "fallback");
  EXPECT_EQ(browser.evaluate(summary), fromDisk);
}

TEST_F(PublishedPage, HostileNamesAreShownAsText) {
  // The machine's name is also its file name, so it can hold no slash. The provider's name travels
  // inside the JSON and may contain a closing tag.
  const std::string machine = "<img src=x onerror=\"window.pwned=1\">";
  const std::string provider = "<script>window.pwned=2</script><b>bold</b>";
  writeMachine(machine, laptop, provider);
  publish::GenerateOptions options;
  options.OutputDir = docs();
  options.Now = kNow;
  options.Machine = "studio";
  std::ostringstream out;
  // The page has to be written again to take in the new machine's file; no rows of this store are
  // needed for that.
  ASSERT_TRUE(publish::writeArtifacts(options, {}, out));
  const std::string page = readText(docs() + "/index.html");
  EXPECT_THAT(page, ::testing::Not(HasSubstr("<script>window")));

  DevToolsBrowser browser;
  browser.open(fileURL());
  EXPECT_EQ(browser.evaluateJSON("window.pwned === undefined"), "true");
  // An image or bold element would mean that a name was parsed as markup. The image inside
  // noscript is not counted, because with scripts on it is text.
  EXPECT_EQ(browser.evaluateJSON("document.querySelectorAll('img, b, script:not([id])').length"),
            "1");  // the page's own script
  EXPECT_EQ(browser.evaluate("document.querySelector('#filters button:last-child').textContent"), provider);
  auto [x, y] = centreOf(browser, "[data-day=\"" + dayOf(200) + "\"]");
  browser.moveMouse(x, y);
  // The laptop's 200 for that day and the one token of the extra provider: 201.
  EXPECT_THAT(tooltip(browser), ::testing::Contains(machine + "=" + commas(laptop(200).total() + 1)));
  // Asked again because the tooltip puts the machine's name into the page on hover, after the
  // first check.
  EXPECT_EQ(browser.evaluateJSON("window.pwned === undefined"), "true");
}

}  // namespace
