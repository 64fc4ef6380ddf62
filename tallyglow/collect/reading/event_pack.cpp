#include "tallyglow/collect/reading/event_pack.h"

#include <algorithm>

#include "tallyglow/collect/reading/event_recycler.h"

namespace collect {

uint32_t EventPack::intern(std::string&& text) {
  const auto found = m_textIndex.find(text);
  if (found != m_textIndex.end()) return found->second;
  const auto index = static_cast<uint32_t>(m_texts.size());
  m_texts.push_back(text);
  m_textIndex.emplace(std::move(text), index);
  return index;
}

void EventPack::add(model::UsageEvent event) {
  Packed packed{m_ids.size(),
                static_cast<uint32_t>(event.ID.size()),
                intern(std::move(event.Provider)),
                intern(std::move(event.SourceFile)),
                intern(std::move(event.Model)),
                intern(std::move(event.Project)),
                intern(std::move(event.Day)),
                event.EventTime,
                event.InputTokens,
                event.CacheReadTokens,
                event.CacheWriteTokens,
                event.OutputTokens,
                event.TotalTokens};
  m_ids += event.ID;
  m_events.push_back(packed);
}

std::vector<model::UsageEvent> EventPack::unpack(size_t from, size_t count) const {
  // Made over a batch the store gave back, whose strings have room already.
  std::vector<model::UsageEvent> events = EventRecycler::take();
  const size_t end = std::min(m_events.size(), from + count);
  events.resize(end > from ? end - from : 0);
  for (size_t i = from; i < end; ++i) {
    const Packed& p = m_events[i];
    model::UsageEvent& event = events[i - from];
    event.ID.assign(m_ids, p.idAt, p.idSize);
    event.Provider.assign(m_texts[p.provider]);
    event.SourceFile.assign(m_texts[p.source]);
    event.EventTime = p.time;
    event.Day.assign(m_texts[p.day]);
    event.Model.assign(m_texts[p.model]);
    event.InputTokens = p.input;
    event.CacheReadTokens = p.cacheRead;
    event.CacheWriteTokens = p.cacheWrite;
    event.OutputTokens = p.output;
    event.TotalTokens = p.total;
    event.Project.assign(m_texts[p.project]);
  }
  return events;
}

}  // namespace collect
