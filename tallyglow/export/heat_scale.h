#pragma once
// The heatmap's scale and colours, one rule for the published SVG and the
// tray's panel (which includes this header alone, as it does the published
// file names): a day's level is its share of the busiest day of the window,
// in quarters, and each scheme has a colour per level.

#include <array>
#include <cstdint>
#include <string_view>

namespace exporter {

// 0 for nothing, then 1 to 4 by tokens / maxTokens in quarters.
constexpr int heatLevel(int64_t tokens, int64_t maxTokens) {
  if (tokens <= 0 || maxTokens <= 0) return 0;
  const double ratio = static_cast<double>(tokens) / static_cast<double>(maxTokens);
  if (ratio < 0.25) return 1;
  if (ratio < 0.5) return 2;
  if (ratio < 0.75) return 3;
  return 4;
}

// The colours of one scheme: background, text, and the five levels.
struct HeatPalette {
  std::string_view background;
  std::string_view text;
  std::array<std::string_view, 5> levels;
};
inline constexpr HeatPalette kLightHeat{"#ffffff", "#57606a", {"#ebedf0", "#c6dbef", "#6baed6", "#3182bd", "#08519c"}};
// Dark: the empty cell a step above the background, the scale rising to a
// light blue, so that busy days stand out on black as dark blue does on white.
inline constexpr HeatPalette kDarkHeat{"#0d1117", "#8b949e", {"#161b22", "#0c2d48", "#1b5a96", "#3a8fd9", "#8cc8ff"}};

}  // namespace exporter
