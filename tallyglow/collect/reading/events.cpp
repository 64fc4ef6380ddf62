#include "tallyglow/collect/reading/events.h"

#include "base/digest.h"

namespace collect {

std::string hashID(std::initializer_list<std::string_view> parts) { return base::sha1HexJoined(parts, '|'); }

std::optional<base::Instant> parseTimestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto instant = base::parseRFC3339(text);
  if (!instant || !base::withinCalendar(*instant)) return std::nullopt;
  return instant;
}

model::UsageEvent newEvent(const model::Provider& provider, const std::string& path, const base::Instant& time,
                           std::string_view modelName) {
  model::UsageEvent event;
  event.Provider = provider;
  event.SourceFile = path;
  event.EventTime = time;
  event.Day = localDayKey(time);
  event.Model = modelName.empty() ? "unknown" : std::string(modelName);
  return event;
}

}  // namespace collect
