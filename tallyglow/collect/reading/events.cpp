#include "tallyglow/collect/reading/events.h"

#include "base/digest.h"

namespace collect {

std::string hashID(std::initializer_list<std::string_view> parts) { return base::sha1HexJoined(parts, '|'); }

void hashIDInto(std::string& id, std::initializer_list<std::string_view> parts) {
  base::sha1HexJoinedInto(id, parts, '|');
}

std::optional<base::Instant> parseTimestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto instant = base::parseRFC3339(text);
  if (!instant || !base::withinCalendar(*instant)) return std::nullopt;
  return instant;
}

model::UsageEvent newEvent(const model::Provider& provider, const std::string& path, const base::Instant& time,
                           std::string_view modelName, base::LocalDayKeys& days) {
  model::UsageEvent event;
  fillEvent(event, provider, path, time, modelName, days);
  return event;
}

void fillEvent(model::UsageEvent& event, const model::Provider& provider, const std::string& path,
               const base::Instant& time, std::string_view modelName, base::LocalDayKeys& days) {
  event.ID.clear();
  event.Provider.assign(provider);
  event.SourceFile.assign(path);
  event.EventTime = time;
  event.Day.assign(days.of(time));
  event.Model.assign(modelName.empty() ? std::string_view("unknown") : modelName);
  event.InputTokens = 0;
  event.CacheReadTokens = 0;
  event.CacheWriteTokens = 0;
  event.OutputTokens = 0;
  event.TotalTokens = 0;
  event.Project.clear();
}

}  // namespace collect
