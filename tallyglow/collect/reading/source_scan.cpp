#include "tallyglow/collect/reading/source_scan.h"

#include <cerrno>
#include <chrono>

#include "base/quote.h"
#include "tallyglow/collect/reading/read_pool.h"

namespace collect {

bool fileChanged(const store::FileState& stored, const base::FileInfo& current) {
  return stored.SizeBytes != current.sizeBytes ||
         stored.ModUnixMS != base::unixMillis(current.modTime);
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

  // After each file: commit and start a new group once this one is old enough.
  base::Status afterFile() {
    if (std::chrono::steady_clock::now() - m_started < kGroupTime) return {};
    if (auto done = finish(); !done) return done;
    return start();
  }

  base::Status finish() {
    if (!m_open) return {};
    m_open = false;
    return m_store.commitGroup();
  }

 private:
  store::Store& m_store;
  std::chrono::steady_clock::time_point m_started;
  bool m_open = false;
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
// state is stored with once its events are.
struct ChangedFile {
  std::string path;
  base::FileInfo info;
};

// Looks at every file in order and keeps the changed ones; stops at the
// first failure, which comes after them in the order.
std::optional<base::Error> findChanged(store::Store& store, const SourceKind& kind,
                                       const std::vector<FoundFile>& files, std::vector<ChangedFile>& changed,
                                       CollectResult& result) {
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
    auto stored = store.fileState(kind.Provider, path);
    if (!stored) return stored.error();
    if (*stored && !fileChanged(**stored, *info)) {
      ++result.FilesSkipped;
      continue;
    }
    changed.push_back(ChangedFile{path, *info});
  }
  return std::nullopt;
}

}  // namespace

base::Result<CollectResult> scanFiles(store::Store& store, const SourceKind& kind,
                                      const std::vector<FoundFile>& files, const FileStreamer& read,
                                      const ScanSettings& settings) {
  const model::Provider& provider = kind.Provider;
  CollectResult result{provider};
  CommitGroups groups(store);
  if (auto started = groups.start(); !started) return base::fail(started.error());
  // Inside the group the stored states are looked up in one transaction,
  // not one each: a warm collect of thousands of files stays quick.
  std::vector<ChangedFile> changed;
  const std::optional<base::Error> stopped = findChanged(store, kind, files, changed, result);
  std::vector<std::string> paths;
  for (const ChangedFile& file : changed) paths.push_back(file.path);
  ReadPool pool(std::move(paths), read, settings.Jobs);
  const auto total = static_cast<int64_t>(files.size());
  int64_t bytesRead = 0;
  ScanProgress* progress = settings.Progress;
  for (size_t i = 0; i < changed.size(); ++i) {
    const ChangedFile& file = changed[i];
    if (progress != nullptr) progress->update(provider, result.FilesSkipped + static_cast<int64_t>(i), total, bytesRead);
    // The file's events go to the store as they are read; until the
    // replacement is committed the file keeps its old ones.
    auto replacement = store.beginFileReplacement(provider, file.path);
    if (!replacement) return base::fail(replacement.error());
    int64_t written = 0;
    auto streamed = pool.drain(i, [&](std::vector<model::UsageEvent>&& batch) -> base::Status {
      written += static_cast<int64_t>(batch.size());
      return replacement->add(batch);
    });
    if (!streamed && leadsNowhere(streamed.error())) continue;
    if (!streamed) return base::fail(streamed.error());
    const std::vector<SkippedLine> skipped = pool.skipped(i);
    if (auto noted = replacement->noteSkippedLines(skipped); !noted) return base::fail(noted.error());
    result.LinesSkipped += static_cast<int64_t>(skipped.size());
    if (auto committed = replacement->commit(file.info.sizeBytes, file.info.modTime); !committed) {
      return base::fail(committed.error());
    }
    ++result.FilesScanned;
    bytesRead += file.info.sizeBytes;
    result.EventsWritten += written;
    if (auto committed = groups.afterFile(); !committed) return base::fail(committed.error());
  }
  if (stopped) return base::fail(*stopped);
  if (progress != nullptr) progress->update(provider, total, total, bytesRead);
  // Files that were not found keep their events: the assistants delete old
  // transcripts, and what was collected stays history.
  if (auto committed = groups.finish(); !committed) return base::fail(committed.error());
  return result;
}

}  // namespace collect
