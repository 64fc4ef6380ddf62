#include "tallyglow/collect/reading/read_pool.h"

#include "base/memory.h"
#include "tallyglow/collect/reading/event_recycler.h"
#include "tallyglow/collect/reading/jobs.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace collect {

namespace {

// A batch the writer has stored goes back to the readers to be filled again
// (what `take` left of it: it may keep the events).
base::Status takeAndRecycle(const EventSink& take, std::vector<model::UsageEvent>&& batch) {
  std::vector<model::UsageEvent> held = std::move(batch);
  auto taken = take(std::move(held));
  EventRecycler::give(std::move(held));  // NOLINT(bugprone-use-after-move): left valid, reused
  return taken;
}

}  // namespace

int ReadPool::readers(int jobs, size_t sources) {
  jobs = threadsForJobs(jobs);
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), std::max<size_t>(sources, 1)));
}

ReadPool::ReadPool(std::vector<std::string> paths, FileStreamer read, int jobs,
                   std::vector<std::optional<ResumePoint>> from)
    : m_paths(std::move(paths)), m_read(std::move(read)), m_slots(m_paths.size()) {
  for (size_t i = 0; i < from.size() && i < m_slots.size(); ++i) m_slots[i].from = std::move(from[i]);
  if (m_paths.empty()) return;
  const int wanted = readers(jobs, m_paths.size());
  // The readers take sources only once they know how far ahead they may go.
  const std::lock_guard lock(m_mutex);
  for (int i = 0; i < wanted; ++i) {
    try {
      m_readers.emplace_back([this] { readLoop(); });
    } catch (const std::system_error&) {
      break;  // a process limit: fewer readers, or none and the writer reads
    }
  }
  m_ahead = kAheadPerReader * m_readers.size();
}

ReadPool::~ReadPool() {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& reader : m_readers) reader.join();
  // What the readers freed stays in their threads' heaps, which the writer
  // does not reuse: handed back before the next assistant's files are
  // written, a collect of the real set peaks about 4 MB lower.
  if (!m_readers.empty()) base::releaseFreedMemory();
}

void ReadPool::readLoop() {
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock lock(m_mutex);
      // Sources are taken in order, never more than m_ahead past the writer.
      m_changed.wait(lock, [&] {
        return m_stopping || m_nextToRead >= m_paths.size() || m_nextToRead < m_writing + m_ahead;
      });
      if (m_stopping || m_nextToRead >= m_paths.size()) return;
      index = m_nextToRead++;
    }
    SkippedLines::Scope skipped(m_paths[index]);
    ResumeScope resume(m_paths[index], m_slots[index].from);  // read only by this reader until done
    base::Status status = m_read(m_paths[index], [&](std::vector<model::UsageEvent>&& batch) {
      return handOver(index, std::move(batch));
    });
    {
      const std::lock_guard lock(m_mutex);
      m_slots[index].done = true;
      m_slots[index].status = std::move(status);
      m_slots[index].skipped = skipped.take();
      m_slots[index].end = resume.take();
      m_slots[index].awaited = resume.takeAwaited();
    }
    m_changed.notify_all();
  }
}

base::Status ReadPool::handOver(size_t index, std::vector<model::UsageEvent>&& batch) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] {
    if (m_stopping) return true;
    if (m_slots[index].batches.size() >= kQueuedBatches) return false;
    return index == m_writing || m_queuedEvents + batch.size() <= kQueuedEvents;
  });
  if (m_stopping) return base::fail("collect stopped");
  Slot& slot = m_slots[index];
  if (index != m_writing) {
    slot.budgeted += batch.size();
    m_queuedEvents += batch.size();
  }
  slot.batches.push_back(std::move(batch));
  lock.unlock();
  m_changed.notify_all();
  return {};
}

base::Status ReadPool::drain(size_t index, const EventSink& take) {
  if (m_readers.empty()) {
    SkippedLines::Scope skipped(m_paths[index]);
    ResumeScope resume(m_paths[index], m_slots[index].from);
    auto status = m_read(m_paths[index], [&](std::vector<model::UsageEvent>&& batch) {
      return takeAndRecycle(take, std::move(batch));
    });
    m_slots[index].skipped = skipped.take();
    m_slots[index].end = resume.take();
    m_slots[index].awaited = resume.takeAwaited();
    return status;
  }
  std::unique_lock lock(m_mutex);
  m_writing = index;
  Slot& slot = m_slots[index];
  // This source's batches no longer count against the readers ahead.
  m_queuedEvents -= std::exchange(slot.budgeted, 0);
  m_changed.notify_all();
  for (;;) {
    m_changed.wait(lock, [&] { return !slot.batches.empty() || slot.done; });
    if (slot.batches.empty()) return std::move(slot.status);
    std::vector<model::UsageEvent> batch = std::move(slot.batches.front());
    slot.batches.pop_front();
    lock.unlock();
    m_changed.notify_all();
    if (auto taken = takeAndRecycle(take, std::move(batch)); !taken) return taken;
    lock.lock();
  }
}

bool ReadPool::readInFull(size_t index) {
  const std::lock_guard lock(m_mutex);
  return !m_readers.empty() && m_slots[index].done && m_slots[index].status.has_value();
}

std::vector<SkippedLine> ReadPool::skipped(size_t index) {
  const std::lock_guard lock(m_mutex);
  return std::move(m_slots[index].skipped);
}

std::optional<ResumePoint> ReadPool::resumeEnd(size_t index) {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_slots[index].end, std::nullopt);
}

std::optional<std::optional<AwaitedParent>> ReadPool::awaited(size_t index) {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_slots[index].awaited, std::nullopt);
}

}  // namespace collect
