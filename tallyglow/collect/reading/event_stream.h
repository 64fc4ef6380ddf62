#pragma once
// How a reader hands over the events of a source: batch by batch as it
// reads, so that memory stays flat whatever the source's size.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/model/types.h"

namespace collect {

// Where a reader hands its events, batch by batch, as it reads.
using EventSink = std::function<base::Status(std::vector<model::UsageEvent>&&)>;
using FileStreamer = std::function<base::Status(const std::string& path, const EventSink& sink)>;

// A reader that returns all of a source's events at once.
using FileReader = std::function<base::Result<std::vector<model::UsageEvent>>(const std::string&)>;

// A streamer for such a reader: one batch.
inline FileStreamer wholeFile(FileReader read) {
  return [read = std::move(read)](const std::string& path, const EventSink& sink) -> base::Status {
    auto events = read(path);
    if (!events) return base::fail(events.error());
    return sink(std::move(*events));
  };
}

}  // namespace collect
