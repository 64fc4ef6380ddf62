#pragma once
// The SVG calendar heatmap: one column per week, one row per weekday, one
// square per day shaded by its share of the busiest day. Assembled from fixed
// templates and geometry; no XML declaration and no final line break.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tallyglow/export/usage_export.h"

namespace exporter {

// Summaries oldest first, consecutive days. An empty list gives a 640 x 120 empty image.
std::string buildHeatmapSVG(const std::vector<DailySummary>& summaries);

// Writes the image, creating missing parent directories (0755); the file gets 0644.
base::Status WriteHeatmapSVG(const std::string& path, const std::vector<DailySummary>& summaries);

// "#ebedf0" for nothing, then four shades by tokens / maxTokens.
std::string_view heatColor(int64_t tokens, int64_t maxTokens);

// 999, "1.2K", "2.5M", "1.0B": one decimal, ties to even.
std::string formatCompact(int64_t value);

// The five XML special characters escaped in one pass.
std::string escapeXML(std::string_view text);

}  // namespace exporter
