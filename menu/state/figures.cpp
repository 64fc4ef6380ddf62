#include "state/figures.h"

#include <algorithm>
#include <cstdio>

namespace menu {
namespace {

QString oneDecimal(double value, char unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f%c", value, unit);
  return QString::fromLatin1(buffer);
}

}  // namespace

QString compactTokenString(int64_t count) {
  const double value = static_cast<double>(count);
  if (value >= 1e9) return oneDecimal(value / 1e9, 'B');
  if (value >= 1e6) return oneDecimal(value / 1e6, 'M');
  if (value >= 1e3) return oneDecimal(value / 1e3, 'K');
  return QString::number(count);
}

QString durationString(int64_t seconds) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  return QString::fromLatin1(buffer);
}

int HeatmapDay::level() const {
  if (tokens == 0) return 0;
  if (tokens < 0 || tokens >= 100'000'000) return 4;
  if (tokens >= 10'000'000) return 3;
  if (tokens >= 1'000'000) return 2;
  return 1;
}

}  // namespace menu
