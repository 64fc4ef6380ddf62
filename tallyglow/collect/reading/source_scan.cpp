#include "tallyglow/collect/reading/source_scan.h"

#include <cerrno>
#include <chrono>

#include "base/quote.h"
#include "tallyglow/collect/reading/read_pool.h"
#include "tallyglow/collect/reading/resume.h"
#include "tallyglow/collect/reading/skipped_lines.h"

namespace collect {

namespace {

bool sizeOrTimeChanged(int64_t storedSize, int64_t storedModUnixMS, const base::FileInfo& current) {
  return storedSize != current.sizeBytes || storedModUnixMS != base::unixMillis(current.modTime);
}

}  // namespace

bool fileChanged(const store::FileState& stored, const base::FileInfo& current) {
  return sizeOrTimeChanged(stored.SizeBytes, stored.ModUnixMS, current);
}

namespace {

// Commits the scan's changes in groups of about kGroupTime. On every way out
// the open group is committed, so the files before a failing one keep their
// new events; a crash loses at most the current group, which the next run
// reads again.
class CommitGroups {
 public:
  static constexpr auto kGroupTime = std::chrono::milliseconds(250);

  explicit CommitGroups(store::Store& store) : m_store(store) {}
  ~CommitGroups() { (void)finish(); }

  base::Status start() {
    m_started = std::chrono::steady_clock::now();
    if (auto begun = m_store.beginGroup(); !begun) return begun;
    m_open = true;
    return {};
  }

  // After file `index`: commit and start a new group once this one is old enough.
  base::Status afterFile(size_t index) {
    if (std::chrono::steady_clock::now() - m_started < kGroupTime) return {};
    if (auto done = finish(); !done) return done;
    m_first = index + 1;
    return start();
  }

  // The group that a failure undid begins again, from its first file.
  base::Status again() {
    m_open = false;
    return start();
  }
  size_t first() const { return m_first; }

  base::Status finish() {
    if (!m_open) return {};
    m_open = false;
    return m_store.commitGroup();
  }

 private:
  store::Store& m_store;
  std::chrono::steady_clock::time_point m_started;
  bool m_open = false;
  size_t m_first = 0;  // the index of the group's first file
};

}  // namespace

namespace {

// A name that no longer leads to a file: it vanished since discovery, or it
// is a dangling link or a link loop. Such a name is passed over like a file
// that is not there.
bool leadsNowhere(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->errnum() == ENOENT || e->errnum() == ELOOP || e->errnum() == ENOTDIR) return true;
  }
  return false;
}

}  // namespace

SourceKind transcriptFiles(const model::Provider& provider) {
  return SourceKind{
      .Provider = provider, .StatContext = fmt::format("stat {} file", provider), .NotRegularFailure = {}};
}

namespace {

// A file that changed since it was last read, with the size and time its
// state is stored with once its events are, and where its last read ended
// when it may only have grown (the reader checks that it did).
struct ChangedFile {
  std::string path;
  base::FileInfo info;
  std::optional<ResumePoint> from;
};

// The same file, grown since it was read. A file that changed but did not
// grow was rewritten (or only touched): what changed may lie anywhere, also
// where the digest before the point does not look, so it is read whole.
std::optional<ResumePoint> resumeFrom(const std::optional<store::FileState>& stored, const base::FileInfo& current) {
  if (!stored || !stored->Resume) return std::nullopt;
  const ResumePoint& point = *stored->Resume;
  if (point.File != fileIdentity(current) || current.sizeBytes <= stored->SizeBytes ||
      current.sizeBytes < point.Offset) {
    return std::nullopt;
  }
  return point;
}

// Looks at every file in order and keeps the changed ones; stops at the
// first failure, which comes after them in the order.
std::optional<base::Error> findChanged(store::Store& store, const SourceKind& kind,
                                       const std::vector<FoundFile>& files, const std::set<std::string>& readWhole,
                                       std::vector<ChangedFile>& changed, CollectResult& result) {
  auto stored = store.sizesAndTimes(kind.Provider);
  if (!stored) return stored.error();
  for (const auto& [path, info] : files) {
    if (!info && leadsNowhere(info.error())) continue;
    if (!info && info.error().errnum() == ENAMETOOLONG) {
      result.Warnings.push_back(fmt::format("{} is longer than the system can open ({} bytes): passed over",
                                            base::quote(path.substr(0, 120) + "…"), path.size()));
      continue;
    }
    if (!info) return base::wrapError(fmt::format("{} {}", kind.StatContext, base::quote(path)), info.error());
    // Only regular files are read: a FIFO, socket, device or directory never
    // blocks the scan.
    if (!info->isRegular) {
      if (kind.NotRegularFailure.empty()) continue;
      return base::Error(fmt::format("{} {} is not a regular file", kind.NotRegularFailure, base::quote(path)));
    }
    if (readWhole.contains(path)) {
      changed.push_back(ChangedFile{path, *info, std::nullopt});
      continue;
    }
    // Most files are unchanged: their size and time say so without the
    // resume point, which is read only for the few that changed.
    auto sizeAndTime = stored->find(path);
    if (!sizeAndTime) return sizeAndTime.error();
    if (*sizeAndTime && !sizeOrTimeChanged((*sizeAndTime)->SizeBytes, (*sizeAndTime)->ModUnixMS, *info)) {
      ++result.FilesSkipped;
      continue;
    }
    auto state = store.fileState(kind.Provider, path);
    if (!state) return state.error();
    changed.push_back(ChangedFile{path, *info, resumeFrom(*state, *info)});
  }
  return std::nullopt;
}

// What a read left besides its events.
struct ReadOutcome {
  std::vector<SkippedLine> skipped;
  std::optional<ResumePoint> end;
  std::optional<std::optional<AwaitedParent>> awaited;
};

struct StoredFile {
  int64_t events = 0;
  int64_t skippedLines = 0;
};

// Stores one file's read, all or nothing: its events replace the file's
// (or, appending, join them), with the lines passed over and its state.
base::Result<StoredFile> storeFile(store::Store& store, const SourceKind& kind, const ChangedFile& file, bool append,
                                   const std::function<base::Status(const EventSink&)>& drain,
                                   const std::function<ReadOutcome()>& outcome,
                                   store::Store::Undo undo = store::Store::Undo::file) {
  std::optional<store::Store::FileReplacement> replacement;
  if (append) {
    auto appending = store.beginFileAppend(kind.Provider, file.path, *file.from, undo);
    if (!appending) return base::fail(appending.error());
    if (!*appending) {
      // Another process stored or forgot the file meanwhile: what was read
      // from the old point is let go (its reader waits to hand it over).
      (void)drain([](std::vector<model::UsageEvent>&&) -> base::Status { return {}; });
      return base::fail(resumeRefused(file.path, "its stored state changed since it was looked up"));
    }
    replacement.emplace(std::move(**appending));
  } else {
    auto replacing = store.beginFileReplacement(kind.Provider, file.path, undo);
    if (!replacing) return base::fail(replacing.error());
    replacement.emplace(std::move(*replacing));
  }
  StoredFile stored;
  auto streamed = drain([&](std::vector<model::UsageEvent>&& batch) -> base::Status {
    stored.events += static_cast<int64_t>(batch.size());
    return replacement->add(batch);
  });
  if (!streamed) return base::fail(streamed.error());
  const ReadOutcome read = outcome();
  if (auto noted = replacement->noteSkippedLines(read.skipped); !noted) return base::fail(noted.error());
  stored.skippedLines = static_cast<int64_t>(read.skipped.size());
  const ResumePoint* end = read.end ? &*read.end : nullptr;
  const std::optional<AwaitedParent>* awaited = read.awaited ? &*read.awaited : nullptr;
  if (auto committed = replacement->commit(file.info.sizeBytes, file.info.modTime, end, awaited); !committed) {
    return base::fail(committed.error());
  }
  return stored;
}

}  // namespace

base::Result<CollectResult> scanFiles(store::Store& store, const SourceKind& kind,
                                      const std::vector<FoundFile>& files, const FileStreamer& read,
                                      const ScanSettings& settings, const ReadAlso& readAlso) {
  const model::Provider& provider = kind.Provider;
  CollectResult result{provider};
  CommitGroups groups(store);
  if (auto started = groups.start(); !started) return base::fail(started.error());
  // Inside the group the stored states are looked up in one transaction,
  // not one each: a warm collect of thousands of files stays quick.
  std::vector<ChangedFile> changed;
  std::optional<base::Error> stopped = findChanged(store, kind, files, {}, changed, result);
  if (!changed.empty() && readAlso) {
    auto also = readAlso();
    if (!also) return base::fail(also.error());
    if (!also->empty()) {  // seldom: the look-ups again, with those files in their places
      changed.clear();
      result = CollectResult{provider};
      stopped = findChanged(store, kind, files, *also, changed, result);
    }
  }
  std::vector<std::string> paths;
  std::vector<std::optional<ResumePoint>> from;
  for (const ChangedFile& file : changed) {
    paths.push_back(file.path);
    from.push_back(file.from);
  }
  ReadPool pool(std::move(paths), read, settings.Jobs, std::move(from));
  const auto total = static_cast<int64_t>(files.size());
  int64_t bytesRead = 0;
  ScanProgress* progress = settings.Progress;
  // A file read here rather than by the pool, and stored with its own savepoint.
  const auto storeReadHere = [&](const ChangedFile& file, bool append) {
    ReadOutcome outcome;
    return storeFile(store, kind, file, append, [&](const EventSink& take) {
      SkippedLines::Scope skipped(file.path);
      ResumeScope resume(file.path, append ? file.from : std::nullopt);
      auto status = read(file.path, take);
      outcome = ReadOutcome{skipped.take(), resume.take(), resume.takeAwaited()};
      return status;
    }, [&] { return std::move(outcome); });
  };
  // The reader found the file not grown but changed: read it whole.
  const auto wholeWhereRefused = [&](const ChangedFile& file, base::Result<StoredFile> stored) {
    if (!stored && isResumeRefused(stored.error())) return storeReadHere(file, false);
    return stored;
  };
  for (size_t i = 0; i < changed.size(); ++i) {
    const ChangedFile& file = changed[i];
    if (progress != nullptr) progress->update(provider, result.FilesSkipped + static_cast<int64_t>(i), total, bytesRead);
    // The file's events go to the store as they are read; until the
    // replacement is committed the file keeps its old ones. A file that
    // grew keeps them and gets what was appended. One the pool has read to
    // its end can fail only in the store, and leaves the undoing to the
    // group: most files are short, and read ahead of the writer.
    const auto undo = pool.readInFull(i) ? store::Store::Undo::group : store::Store::Undo::file;
    auto stored = storeFile(store, kind, file, file.from.has_value(), [&](const EventSink& take) {
      return pool.drain(i, take);
    }, [&] { return ReadOutcome{pool.skipped(i), pool.resumeEnd(i), pool.awaited(i)}; }, undo);
    if (!stored && !store.inGroup()) {
      // Its failure undid the group: the group's files before it are stored
      // again, as they would have kept their new events, and then it, each
      // read here with a savepoint of its own.
      if (auto begun = groups.again(); !begun) return base::fail(begun.error());
      for (size_t before = groups.first(); before < i; ++before) {
        const ChangedFile& earlier = changed[before];
        auto again = wholeWhereRefused(earlier, storeReadHere(earlier, earlier.from.has_value()));
        if (!again && leadsNowhere(again.error())) continue;
        if (!again) return base::fail(again.error());
      }
      stored = storeReadHere(file, file.from.has_value());
    }
    stored = wholeWhereRefused(file, std::move(stored));
    if (!stored && leadsNowhere(stored.error())) continue;
    if (!stored) return base::fail(stored.error());
    result.LinesSkipped += stored->skippedLines;
    const int64_t written = stored->events;
    ++result.FilesScanned;
    bytesRead += file.info.sizeBytes;
    result.EventsWritten += written;
    if (auto committed = groups.afterFile(i); !committed) return base::fail(committed.error());
  }
  if (stopped) return base::fail(*stopped);
  if (progress != nullptr) progress->update(provider, total, total, bytesRead);
  // Files that were not found keep their events: the assistants delete old
  // transcripts, and what was collected stays history.
  if (auto committed = groups.finish(); !committed) return base::fail(committed.error());
  return result;
}

}  // namespace collect
