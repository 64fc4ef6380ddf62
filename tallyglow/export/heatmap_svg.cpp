#include "tallyglow/export/heatmap_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/files.h"
#include "base/quote.h"
#include "base/saturating.h"

namespace exporter {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr int kHeight = 187;
// The grid: a column per week, a row per weekday, cells kCell wide with
// kPitch from one to the next; weekday labels at the left, month labels above.
constexpr int kCell = 12;
constexpr int kPitch = 15;
constexpr int kGridLeft = 46;
constexpr int kGridTop = 34;
constexpr int kMonthLabelY = 22;
constexpr int kWeekdayLabelX = 8;
constexpr int kWeekdayLabelY = 44;  // baseline of the first row's label
constexpr int kWidthBeyondGrid = 85;
// The legend at the bottom right, measured from the right edge, and the footer.
constexpr int kLegendCellY = 167;
constexpr int kLegendTextY = 177;
constexpr int kLegendPitch = 16;
constexpr int kLessFromRight = 178;
constexpr int kCellsFromRight = 150;
constexpr int kMoreFromRight = 66;
constexpr int kFooterY = 173;
using Palette = HeatPalette;
constexpr const Palette& kLight = kLightHeat;
constexpr const Palette& kDark = kDarkHeat;

// How a cell or text gets its colour: an attribute of the one palette, or a
// class that the embedded style colours per scheme.
struct Painter {
  Theme theme;
  const Palette& palette() const { return theme == Theme::dark ? kDark : kLight; }
  std::string fill(int level) const {
    if (theme == Theme::automatic) return fmt::format("class=\"l{}\"", level);
    return fmt::format("fill=\"{}\"", palette().levels[level]);
  }
};

std::string paletteRules(const Palette& palette) {
  std::string rules = fmt::format(".bg{{fill:{}}}\n.label,.sub{{fill:{}}}\n", palette.background, palette.text);
  for (int level = 0; level < 5; ++level) rules += fmt::format(".l{}{{fill:{}}}\n", level, palette.levels[level]);
  return rules;
}

std::string styleBlock(Theme theme) {
  const Palette& palette = theme == Theme::dark ? kDark : kLight;
  std::string style = fmt::format(
      "<style>\n"
      ".label{{font:12px ui-sans-serif,system-ui,-apple-system,sans-serif;fill:{0}}}\n"
      ".sub{{font:11px ui-sans-serif,system-ui,-apple-system,sans-serif;fill:{0}}}\n",
      palette.text);
  if (theme == Theme::automatic) {
    style += paletteRules(kLight) + "@media (prefers-color-scheme: dark){\n" + paletteRules(kDark) + "}\n";
  }
  return style + "</style>";
}
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct WeekdayLabel {
  std::string_view text;
  int row;
};
constexpr WeekdayLabel kWeekdayLabels[] = {{"Mon", 1}, {"Wed", 3}, {"Fri", 5}};

using std::chrono::sys_days;

base::Date parseDay(const std::string& key) {
  return base::parseDayKey(key).value_or(base::Date{std::chrono::year(1970), std::chrono::January,
                                                    std::chrono::day(1)});
}

unsigned weekdayOf(const base::Date& date) { return std::chrono::weekday(sys_days(date)).c_encoding(); }

void appendColumn(std::string& svg, int column, const base::Date& sunday,
                  const std::unordered_map<std::string, int64_t>& tokensByDay, int64_t maxTokens,
                  std::set<std::pair<int, unsigned>>& labelled, const Painter& painter) {
  const int x = kGridLeft + kPitch * column;
  const auto yearMonth = std::make_pair(int(sunday.year()), unsigned(sunday.month()));
  if (!labelled.contains(yearMonth) && unsigned(sunday.day()) <= 7) {
    svg += fmt::format("<text class=\"label\" x=\"{}\" y=\"{}\">{}</text>", x, kMonthLabelY,
                       kMonths[unsigned(sunday.month()) - 1]);
    labelled.insert(yearMonth);
  }
  for (int d = 0; d < 7; ++d) {
    const std::string key = base::dayKey(base::addDays(sunday, d));
    const auto found = tokensByDay.find(key);
    const int64_t tokens = found != tokensByDay.end() ? found->second : 0;
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"2\" {}>", x, kGridTop + kPitch * d,
                       kCell, kCell, painter.fill(heatLevel(tokens, maxTokens)));
    svg += "<title>" + base::escapeXML(fmt::format("{}: {} tokens", key, tokens), base::XmlQuotes::named) +
           "</title></rect>";
  }
}

}  // namespace

std::string_view heatColor(int64_t tokens, int64_t maxTokens) { return kLight.levels[heatLevel(tokens, maxTokens)]; }

base::Result<Theme> parseTheme(std::string_view text) {
  if (text == "light") return Theme::light;
  if (text == "dark") return Theme::dark;
  if (text == "auto") return Theme::automatic;
  return base::failf("unsupported theme {}: use light, dark or auto", base::quote(text));
}

std::string_view themeName(Theme theme) {
  switch (theme) {
    case Theme::light: return "light";
    case Theme::dark: return "dark";
    case Theme::automatic: return "auto";
  }
  return "light";
}


std::string buildHeatmapSVG(const std::vector<DailySummary>& summaries, Theme theme) {
  if (summaries.empty()) {
    return fmt::format("<svg xmlns=\"{}\" width=\"640\" height=\"120\"></svg>", kSvgNamespace);
  }
  std::unordered_map<std::string, int64_t> tokensByDay;
  int64_t maxTokens = 0;
  int64_t total = 0;
  for (const DailySummary& summary : summaries) {
    tokensByDay[summary.Day] = summary.TotalTokens;
    maxTokens = std::max(maxTokens, summary.TotalTokens);
    total = base::saturatingAdd(total, summary.TotalTokens);
  }
  const base::Date firstDay = parseDay(summaries.front().Day);
  const base::Date lastDay = parseDay(summaries.back().Day);
  const base::Date start = base::addDays(firstDay, -static_cast<int64_t>(weekdayOf(firstDay)));
  const base::Date end = base::addDays(lastDay, 6 - static_cast<int64_t>(weekdayOf(lastDay)));
  const int weeks = static_cast<int>((sys_days(end) - sys_days(start)).count() / 7);
  const int width = kPitch * weeks + kWidthBeyondGrid;

  std::string svg = fmt::format(
      "<svg xmlns=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" fill=\"none\">", kSvgNamespace, width,
      kHeight, width, kHeight);
  const Painter painter{theme};
  svg += styleBlock(theme);
  svg += theme == Theme::automatic
             ? std::string("<rect width=\"100%\" height=\"100%\" rx=\"14\" class=\"bg\"/>")
             : fmt::format("<rect width=\"100%\" height=\"100%\" rx=\"14\" fill=\"{}\"/>", painter.palette().background);
  for (const WeekdayLabel& label : kWeekdayLabels) {
    svg += fmt::format("<text class=\"label\" x=\"{}\" y=\"{}\">{}</text>", kWeekdayLabelX,
                       kWeekdayLabelY + kPitch * label.row, label.text);
  }
  std::set<std::pair<int, unsigned>> labelled;
  for (int column = 0; column <= weeks; ++column) {
    appendColumn(svg, column, base::addDays(start, 7 * column), tokensByDay, maxTokens, labelled, painter);
  }
  svg += fmt::format("<text class=\"sub\" x=\"{}\" y=\"{}\">Less</text>", width - kLessFromRight, kLegendTextY);
  for (int i = 0; i < 5; ++i) {
    svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"2\" {}/>", width - kCellsFromRight + kLegendPitch * i,
                       kLegendCellY, kCell, kCell, painter.fill(i));
  }
  svg += fmt::format("<text class=\"sub\" x=\"{}\" y=\"{}\">More</text>", width - kMoreFromRight, kLegendTextY);
  const std::string footer = fmt::format("{} days \u00b7 {} total tokens", summaries.size(), base::compactCount(total));
  svg += fmt::format("<text class=\"sub\" x=\"{}\" y=\"{}\">{}</text>", kGridLeft, kFooterY,
                     base::escapeXML(footer, base::XmlQuotes::named));
  svg += "</svg>";
  return svg;
}

}  // namespace exporter
