#pragma once
// What publishing writes and where, unless told otherwise: shared by every
// command that publishes, and read by the tray app, which finds usage.json
// at <repository>/<kOutputDir>/<kUsageFile>. Header only, so the tray needs
// nothing else of tallyglow.

#include <cstdint>

namespace publish {

inline constexpr const char* kOutputDir = "docs";
inline constexpr const char* kUsageFile = "usage.json";
inline constexpr const char* kHeatmapFile = "heatmap.svg";
inline constexpr const char* kRemote = "origin";
inline constexpr const char* kProfileAsset = "heatmap.svg";
inline constexpr const char* kTheme = "light";
inline constexpr int64_t kWindowDays = 365;

}  // namespace publish
