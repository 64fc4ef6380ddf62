#include "tallyglow/export/heatmap_svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using exporter::DailySummary;

std::vector<DailySummary> window(const std::string& lastDay, int days, int64_t tokensEach = 0) {
  std::vector<DailySummary> summaries;
  const base::Date last = *base::parseDayKey(lastDay);
  for (int i = days - 1; i >= 0; --i) {
    summaries.push_back({base::dayKey(base::addDays(last, -i)), tokensEach, {}});
  }
  return summaries;
}


TEST(HeatmapSVG, OneDayOnAWednesdayExactly) {
  const std::string expected =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"85\" height=\"187\" viewBox=\"0 0 85 187\" fill=\"none\">"
      "<style>\n"
      ".label{font:12px ui-sans-serif,system-ui,-apple-system,sans-serif;fill:#57606a}\n"
      ".sub{font:11px ui-sans-serif,system-ui,-apple-system,sans-serif;fill:#57606a}\n"
      "</style>"
      "<rect width=\"100%\" height=\"100%\" rx=\"14\" fill=\"#ffffff\"/>"
      "<text class=\"label\" x=\"8\" y=\"59\">Mon</text>"
      "<text class=\"label\" x=\"8\" y=\"89\">Wed</text>"
      "<text class=\"label\" x=\"8\" y=\"119\">Fri</text>"
      "<rect x=\"46\" y=\"34\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2024-12-29: 0 tokens</title></rect>"
      "<rect x=\"46\" y=\"49\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2024-12-30: 0 tokens</title></rect>"
      "<rect x=\"46\" y=\"64\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2024-12-31: 0 tokens</title></rect>"
      "<rect x=\"46\" y=\"79\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#08519c\"><title>2025-01-01: 1234 tokens</title></rect>"
      "<rect x=\"46\" y=\"94\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2025-01-02: 0 tokens</title></rect>"
      "<rect x=\"46\" y=\"109\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2025-01-03: 0 tokens</title></rect>"
      "<rect x=\"46\" y=\"124\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"><title>2025-01-04: 0 tokens</title></rect>"
      "<text class=\"sub\" x=\"-93\" y=\"177\">Less</text>"
      "<rect x=\"-65\" y=\"167\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#ebedf0\"/>"
      "<rect x=\"-49\" y=\"167\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#c6dbef\"/>"
      "<rect x=\"-33\" y=\"167\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#6baed6\"/>"
      "<rect x=\"-17\" y=\"167\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#3182bd\"/>"
      "<rect x=\"-1\" y=\"167\" width=\"12\" height=\"12\" rx=\"2\" fill=\"#08519c\"/>"
      "<text class=\"sub\" x=\"19\" y=\"177\">More</text>"
      "<text class=\"sub\" x=\"46\" y=\"173\">1 days \u00b7 1.2K total tokens</text>"
      "</svg>";
  EXPECT_EQ(exporter::buildHeatmapSVG({{"2025-01-01", 1234, {{"claude", 1234}}}}), expected);
}

TEST(HeatmapSVG, AYearIsFiftyThreeColumns) {
  const std::string svg = exporter::buildHeatmapSVG(window("2025-06-18", 365));
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"865\" height=\"187\" "
                              "viewBox=\"0 0 865 187\" fill=\"none\">"));
  EXPECT_THAT(svg, HasSubstr("<text class=\"sub\" x=\"687\" y=\"177\">Less</text>"));
  for (int x : {715, 731, 747, 763, 779}) {
    EXPECT_THAT(svg, HasSubstr(fmt::format("<rect x=\"{}\" y=\"167\"", x)));
  }
  EXPECT_THAT(svg, HasSubstr("<text class=\"sub\" x=\"799\" y=\"177\">More</text>"));
  EXPECT_THAT(svg, HasSubstr("<rect x=\"826\" y=\"124\""));   // last column, Saturday
  EXPECT_THAT(svg, Not(HasSubstr("<rect x=\"841\"")));
  // All zero: every day square is level 0.
  EXPECT_THAT(svg, Not(HasSubstr("fill=\"#08519c\"><title>")));
  EXPECT_THAT(svg, HasSubstr("365 days \u00b7 0 total tokens"));
  EXPECT_FALSE(svg.ends_with("\n"));
}

TEST(HeatmapSVG, MonthLabelsOnlyOverAFirstSunday) {
  // 2025-02-01 is a Saturday: February's first Sunday (the 2nd) is the second column.
  const std::string svg = exporter::buildHeatmapSVG(window("2025-02-10", 12));
  EXPECT_THAT(svg, Not(HasSubstr(">Jan</text>")));
  EXPECT_THAT(svg, HasSubstr("<text class=\"label\" x=\"61\" y=\"22\">Feb</text>"));
  // A window starting on the 5th labels its own month at column 0.
  EXPECT_THAT(exporter::buildHeatmapSVG(window("2025-01-10", 6)), HasSubstr("<text class=\"label\" x=\"46\" y=\"22\">Jan</text>"));
}

TEST(HeatmapSVG, ShadesAndFooter) {
  struct Case {
    int64_t tokens;
    const char* color;
  } cases[] = {{1000, "#08519c"}, {750, "#08519c"}, {749, "#3182bd"}, {500, "#3182bd"}, {250, "#6baed6"},
               {249, "#c6dbef"},  {1, "#c6dbef"},   {0, "#ebedf0"},   {-5, "#ebedf0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens);
    EXPECT_EQ(exporter::heatColor(c.tokens, 1000), c.color);
  }
  EXPECT_EQ(exporter::heatColor(5, 0), "#ebedf0");
  auto summaries = window("2025-01-30", 30);
  summaries[3].TotalTokens = 1234567;
  EXPECT_THAT(exporter::buildHeatmapSVG(summaries), HasSubstr(">30 days \u00b7 1.2M total tokens</text>"));
  EXPECT_THAT(exporter::buildHeatmapSVG(summaries), HasSubstr("<title>2025-01-04: 1234567 tokens</title>"));
  EXPECT_EQ(exporter::buildHeatmapSVG({}), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"120\"></svg>");
}

// The pixel colour at (x, y) of the image an SVG renders to, as "#rrggbb".
std::string renderedColor(const std::string& svgPath, int x, int y) {
  const std::string ppm = svgPath + ".ppm";
  base::ProcessRequest request{"sh", {"-c", "rsvg-convert \"$1\" | pngtopnm > \"$2\"", "sh", svgPath, ppm}, "",
                         std::nullopt, ""};
  auto converted = base::runProcess(request);
  if (!converted || converted->exitCode != 0) return "render failed: " + (converted ? converted->err : "");
  const std::string data = testing_support::readText(ppm);
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return "bad ppm";
  const size_t offset = static_cast<size_t>(consumed + 1 + (y * width + x) * 3);
  return fmt::format("#{:02x}{:02x}{:02x}", static_cast<unsigned char>(data[offset]),
                     static_cast<unsigned char>(data[offset + 1]), static_cast<unsigned char>(data[offset + 2]));
}

TEST(HeatmapSVG, ARealRendererDrawsTheCells) {
  testing_support::TempDir dir;
  auto summaries = window("2025-01-01", 7);
  summaries.back().TotalTokens = 800;  // Wednesday 2025-01-01: column 1, row 3
  summaries[3].TotalTokens = 300;      // Sunday 2024-12-29: column 1, row 0
  testing_support::writeText(dir / "heatmap.svg", exporter::buildHeatmapSVG(summaries));
  EXPECT_EQ(renderedColor(dir / "heatmap.svg", 67, 85), "#08519c");
  EXPECT_EQ(renderedColor(dir / "heatmap.svg", 67, 40), "#6baed6");
  EXPECT_EQ(renderedColor(dir / "heatmap.svg", 52, 40), "#ebedf0");  // 2024-12-22, before the window
  EXPECT_EQ(renderedColor(dir / "heatmap.svg", 30, 100), "#ffffff");  // background
  base::ProcessRequest lint{"xmllint", {"--noout", dir / "heatmap.svg"}, "", std::nullopt, ""};
  auto linted = base::runProcess(lint);
  ASSERT_TRUE(linted);
  EXPECT_EQ(linted->exitCode, 0) << linted->err;
}

}  // namespace

namespace {

TEST(HeatmapSVG, ThemesRenderWithTheirOwnColours) {
  testing_support::TempDir dir;
  auto summaries = window("2025-01-01", 7);
  summaries.back().TotalTokens = 800;
  summaries[3].TotalTokens = 300;
  struct Case {
    exporter::Theme theme;
    const char* background;
    const char* busiest;
    const char* empty;
  } cases[] = {
      {exporter::Theme::light, "#ffffff", "#08519c", "#ebedf0"},
      {exporter::Theme::dark, "#0d1117", "#8cc8ff", "#161b22"},
      // One image for both schemes; a renderer that states no preference draws the light one.
      {exporter::Theme::automatic, "#ffffff", "#08519c", "#ebedf0"},
  };
  for (const Case& c : cases) {
    const std::string name(exporter::themeName(c.theme));
    SCOPED_TRACE(name);
    const std::string path = dir / (name + ".svg");
    testing_support::writeText(path, exporter::buildHeatmapSVG(summaries, c.theme));
    EXPECT_EQ(renderedColor(path, 30, 100), c.background);
    EXPECT_EQ(renderedColor(path, 67, 85), c.busiest);
    EXPECT_EQ(renderedColor(path, 52, 40), c.empty);
    base::ProcessRequest lint{"xmllint", {"--noout", path}, "", std::nullopt, ""};
    auto linted = base::runProcess(lint);
    ASSERT_TRUE(linted);
    EXPECT_EQ(linted->exitCode, 0) << linted->err;
  }
  // The automatic image carries both schemes, the dark one behind the media query.
  const std::string automatic = testing_support::readText(dir / "auto.svg");
  EXPECT_THAT(automatic, ::testing::HasSubstr("@media (prefers-color-scheme: dark){\n.bg{fill:#0d1117}"));
  EXPECT_THAT(automatic, ::testing::HasSubstr("rx=\"2\" class=\"l4\">"));
  // Light stays the designed image, byte for byte.
  EXPECT_EQ(exporter::buildHeatmapSVG(summaries, exporter::Theme::light), exporter::buildHeatmapSVG(summaries));
  EXPECT_EQ(exporter::parseTheme("sepia").error().message(), "unsupported theme \"sepia\": use light, dark or auto");
}

}  // namespace
