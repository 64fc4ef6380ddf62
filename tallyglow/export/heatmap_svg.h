#pragma once
// The SVG calendar heatmap: one column per week, one row per weekday, one
// square per day shaded by its share of the busiest day. Assembled from fixed
// templates and geometry; no XML declaration and no final line break.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tallyglow/export/heat_scale.h"
#include "tallyglow/export/usage_export.h"

namespace exporter {

// light: the original white image. dark: a dark background with a scale
// that reads on it. automatic: one image that follows the viewer's colour
// scheme through an embedded prefers-color-scheme style (light where the
// viewer states no preference).
enum class Theme { light, dark, automatic };

// "light", "dark" or "auto"; anything else is an error naming the value.
base::Result<Theme> parseTheme(std::string_view text);
std::string_view themeName(Theme theme);

// Summaries oldest first, consecutive days. An empty list gives a 640 x 120 empty image.
std::string buildHeatmapSVG(const std::vector<DailySummary>& summaries, Theme theme = Theme::light);

// "#ebedf0" for nothing, then four shades by tokens / maxTokens.
std::string_view heatColor(int64_t tokens, int64_t maxTokens);

}  // namespace exporter
