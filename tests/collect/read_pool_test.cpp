// The read pool hands every source's batches to the writer in order, and
// keeps what waits for the writer bounded even when every source is large.
#include "tallyglow/collect/reading/read_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "tallyglow/collect/reading/jobs.h"

namespace {

using collect::ReadPool;

// (The cap of three shows only where the process may run on more cores.)
TEST(ReadPool, OnePerCoreMeansTheCoresTheProcessMayRunOnThreeAtMost) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  const int cores = CPU_COUNT(&all);
  EXPECT_EQ(base::usableCores(), cores);
  EXPECT_EQ(collect::threadsForJobs(0), std::min(cores, 3));
  EXPECT_EQ(collect::threadsForJobs(8), 8);  // asked for: as many, whatever the cores
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(collect::threadsForJobs(0), 1);
  EXPECT_EQ(ReadPool::readers(0, 10), 1);
  EXPECT_EQ(collect::threadsForJobs(3), 3);  // asked for: as many
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(ReadPool::readers(0, 1), 1);  // never more than the sources
}

TEST(ReadPool, LargeSourcesArriveInOrderWithinTheQueueBudget) {
  constexpr size_t kSources = 40;
  constexpr size_t kBatches = 3;
  constexpr size_t kBatch = 5000;  // three batches of every source exceed the budget together
  for (int jobs : {1, 2, 3, 8}) {
    SCOPED_TRACE(jobs);
    std::atomic<size_t> handed = 0;
    std::atomic<size_t> taken = 0;
    size_t mostWaiting = 0;
    std::vector<std::string> paths;
    for (size_t i = 0; i < kSources; ++i) paths.push_back(std::to_string(i));
    ReadPool pool(
        paths,
        [&](const std::string& path, const collect::EventSink& sink) -> base::Status {
          for (size_t b = 0; b < kBatches; ++b) {
            std::vector<model::UsageEvent> batch(kBatch);
            for (size_t e = 0; e < kBatch; ++e) batch[e].ID = path + "/" + std::to_string(b * kBatch + e);
            if (auto sent = sink(std::move(batch)); !sent) return sent;
            handed += kBatch;
          }
          return {};
        },
        jobs);
    for (size_t i = 0; i < kSources; ++i) {
      size_t next = 0;
      auto drained = pool.drain(i, [&](std::vector<model::UsageEvent>&& batch) -> base::Status {
        // A reader counts a batch after handing it over, so taken may run ahead.
        const size_t handedNow = handed.load(), takenNow = taken.load();
        mostWaiting = std::max(mostWaiting, handedNow > takenNow ? handedNow - takenNow : 0);
        taken += batch.size();
        for (const model::UsageEvent& event : batch) {
          if (event.ID != std::to_string(i) + "/" + std::to_string(next++)) return base::fail("out of order");
        }
        return {};
      });
      ASSERT_TRUE(drained) << drained.error().message();
      EXPECT_EQ(next, kBatches * kBatch);
    }
    // The sources ahead hold at most the budget, the one being written at
    // most its queue, and the writer holds the batch it is storing.
    EXPECT_LE(mostWaiting, ReadPool::kQueuedEvents + (ReadPool::kQueuedBatches + 1) * kBatch);
  }
}

}  // namespace
