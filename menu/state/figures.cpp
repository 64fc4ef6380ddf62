#include "state/figures.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace menu {
// The tray shows a negative count (which no saturated sum gives) in full. A
// figure that rounds to a thousand of its unit reads as one of the next:
// 999,960 is "1.0M", not "1000.0K".
QString compactTokenString(int64_t count) {
  if (count < 1000) return QString::number(count);
  std::string text = base::compactCount(count);
  if (text.starts_with("1000.0") && text.back() != 'B') text = text.back() == 'K' ? "1.0M" : "1.0B";
  return QString::fromStdString(text);
}

QString durationString(int64_t seconds) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  return QString::fromLatin1(buffer);
}

}  // namespace menu
