#pragma once
// Reads sources on several threads while the calling thread writes what
// they read, source by source, in the given order.
//
//   ReadPool pool(paths, streamer, jobs);
//   for (size_t i = 0; i < paths.size(); ++i) {
//     base::Status read = pool.drain(i, [&](std::vector<model::UsageEvent>&& batch) { return write(batch); });
//     ...
//   }
//
// Memory stays flat: the readers work at most kAheadPerReader sources each
// ahead of the one being written, hold at most kQueuedBatches batches of a
// source until the writer takes them, and at most kQueuedEvents events of
// the sources after it. The reader of the source being written waits only
// for the writer, so the readers can never all wait on each other.
// Destroying the pool stops the readers (a reader waiting to hand over a
// batch gets an error) and waits for them. Where no thread can be started (a
// process limit), there are fewer readers, or none and drain reads itself.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/resume.h"
#include "tallyglow/collect/reading/skipped_lines.h"
#include "tallyglow/collect/reading/event_stream.h"

namespace collect {

class ReadPool {
 public:
  static constexpr size_t kQueuedBatches = 2;
  static constexpr size_t kQueuedEvents = 16384;
  // How many sources each reader may be ahead of the writer: enough that
  // the readers go on through many short files while one long file is read
  // or written.
  static constexpr size_t kAheadPerReader = 64;

  // `from`: each source's resume point (see resume.h), or none for all.
  ReadPool(std::vector<std::string> paths, FileStreamer read, int jobs,
           std::vector<std::optional<ResumePoint>> from = {});
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Hands source `index`'s batches to `take` as they are read, then returns
  // how its reading ended; a failure of `take` ends it at once. Sources are
  // drained in order, each once.
  base::Status drain(size_t index, const EventSink& take);

  // True when a reader read source `index` to its end without a failure
  // and its batches wait whole: storing it can meet no failure of its read.
  // Asked before it is drained.
  bool readInFull(size_t index);
  // The lines of source `index` passed over for their size; once drained.
  std::vector<SkippedLine> skipped(size_t index);
  // Where the read of source `index` ended, when it can be gone on from; once drained.
  std::optional<ResumePoint> resumeEnd(size_t index);
  // The parent it waits for, as the reader said it (see ResumeScope); once drained.
  std::optional<std::optional<AwaitedParent>> awaited(size_t index);

  // The number of readers for `jobs` (0: one per core, three at most) and `sources`.
  static int readers(int jobs, size_t sources);

 private:
  struct Slot {
    std::deque<std::vector<model::UsageEvent>> batches;
    bool done = false;
    base::Status status;
    size_t budgeted = 0;  // events of `batches` counted in m_queuedEvents
    std::vector<SkippedLine> skipped;
    std::optional<ResumePoint> from;
    std::optional<ResumePoint> end;
    std::optional<std::optional<AwaitedParent>> awaited;
  };

  void readLoop();
  base::Status handOver(size_t index, std::vector<model::UsageEvent>&& batch);

  const std::vector<std::string> m_paths;
  const FileStreamer m_read;
  size_t m_ahead = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Slot> m_slots;
  size_t m_nextToRead = 0;
  size_t m_writing = 0;
  size_t m_queuedEvents = 0;  // queued in the slots after m_writing
  bool m_stopping = false;
  std::vector<std::thread> m_readers;
};

}  // namespace collect
