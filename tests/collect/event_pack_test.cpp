// Events packed to wait for the writer come out as they went in, whatever
// the recycled batches they are unpacked into held before.
#include "tallyglow/collect/reading/event_pack.h"

#include <gtest/gtest.h>

#include "tallyglow/collect/reading/event_recycler.h"

namespace {

model::UsageEvent event(int i) {
  return model::UsageEvent{.ID = "id-" + std::to_string(i),
                           .Provider = "opencode",
                           .SourceFile = i % 2 == 0 ? "/a/opencode.db" : "/b/opencode.db",
                           .EventTime = base::Instant{1735787045 + i, 0, 0},
                           .Day = i < 5 ? "2025-01-02" : "2025-01-03",
                           .Model = i % 3 == 0 ? "model-of-three" : "m",
                           .InputTokens = i,
                           .CacheReadTokens = 2 * i,
                           .CacheWriteTokens = 3 * i,
                           .OutputTokens = 4 * i,
                           .TotalTokens = 10 * i,
                           .Project = i % 4 == 0 ? "" : "/home/dev/project"};
}

TEST(EventPack, UnpacksEveryEventAsItWasAddedIntoRecycledBatches) {
  collect::EventPack pack;
  std::vector<model::UsageEvent> added;
  for (int i = 0; i < 11; ++i) {
    added.push_back(event(i));
    pack.add(event(i));
  }
  // Batches the store gave back, of other events with longer texts.
  for (int round = 0; round < 2; ++round) {
    std::vector<model::UsageEvent> old(6 + round);
    for (model::UsageEvent& e : old) {
      e = event(99);
      e.ID = std::string(60, 'x');
      e.Project = std::string(80, 'p');
    }
    collect::EventRecycler::give(std::move(old));
  }
  std::vector<model::UsageEvent> unpacked;
  for (size_t at = 0; at < pack.size(); at += 4) {
    for (model::UsageEvent& e : pack.unpack(at, 4)) unpacked.push_back(std::move(e));
  }
  EXPECT_EQ(unpacked, added);
  EXPECT_TRUE(pack.unpack(11, 4).empty());
}

}  // namespace
