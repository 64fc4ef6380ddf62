#pragma once
// Events held compactly while they wait: a source read ahead of the writer
// (OpenCode's database, read while the transcripts are) keeps tens of
// thousands of them. Texts that repeat (provider, source, model, project,
// day) are held once; each event keeps its counts, time and identifier.
//
//   EventPack pack;
//   pack.add(std::move(event));
//   for (size_t at = 0; at < pack.size(); at += 4096) sink(pack.unpack(at, 4096));

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "tallyglow/model/types.h"

namespace collect {

class EventPack {
 public:
  void add(model::UsageEvent event);
  size_t size() const { return m_events.size(); }
  // The events [from, from + count) as they were added (fewer at the end).
  std::vector<model::UsageEvent> unpack(size_t from, size_t count) const;

 private:
  uint32_t intern(std::string&& text);

  struct Packed {
    uint64_t idAt;  // in m_ids
    uint32_t idSize;
    uint32_t provider, source, model, project, day;
    base::Instant time;
    int64_t input, cacheRead, cacheWrite, output, total;
  };
  std::deque<Packed> m_events;  // grows without moving what it holds
  std::string m_ids;
  std::vector<std::string> m_texts;
  std::unordered_map<std::string, uint32_t> m_textIndex;
};

}  // namespace collect
