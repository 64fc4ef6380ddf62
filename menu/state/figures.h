#pragma once
// The short texts of the menu's figures, and the days of its heatmap.

#include <QString>

#include <cstdint>

namespace menu {

// 999, "1.0K", "1.5K", "1.0M" (999,960 carries into the next unit), "2.5B";
// negatives plain.
QString compactTokenString(int64_t count);

// "HH:MM:SS" with hours uncapped; negative durations read 00:00:00.
QString durationString(int64_t seconds);

// One cell of the 98-day heatmap.
struct HeatmapDay {
  QString date;  // day key, local date
  int64_t tokens = 0;

  friend bool operator==(const HeatmapDay&, const HeatmapDay&) = default;
};

}  // namespace menu
