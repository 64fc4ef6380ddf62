#include "tallyglow/collect/codex/codex_assistant.h"

#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/time.h"
#include "tallyglow/collect/codex/codex_reader.h"
#include "tallyglow/collect/codex/codex_sessions.h"
#include "tallyglow/collect/reading/discovery.h"
#include "tallyglow/collect/reading/resume.h"
#include "tallyglow/collect/reading/source_scan.h"

namespace collect {
namespace {

// About 4 MB of reports kept from whole reads for the forks that follow.
constexpr size_t kSnapshotsKept = 100'000;

class CodexScanner final : public Scanner {
 public:
  explicit CodexScanner(Places roots) : m_files(std::move(roots)) {}

  void start(const ScanSettings& settings) override { m_files.start(settings.Jobs); }

  base::Result<CollectResult> collect(store::Store& store, const ScanSettings& settings) override {
    auto files = m_files.take(settings.Jobs);
    if (!files) return base::fail(files.error());

    CodexSessionFiles sessions(*files);
    // Files are read on several threads; a parent's reports are read once.
    // A parent that cannot be read is as unknown as one that is gone. A
    // whole read keeps the file's reports too (up to a bound), so that a
    // fork read after its parent does not read the parent again.
    std::unordered_map<std::string, std::optional<std::vector<CodexSnapshot>>> snapshotCache;
    size_t snapshotsKept = 0;
    std::mutex cacheLock;
    const InheritedResolver resolveInherited = [&](const std::string& sessionID,
                                                   const base::Instant& cutoff) -> std::optional<CodexStart> {
      const std::string* file = sessions.find(sessionID);
      if (file == nullptr) return std::nullopt;
      const std::lock_guard lock(cacheLock);
      auto cached = snapshotCache.find(*file);
      if (cached == snapshotCache.end()) {
        auto snapshots = readCodexSnapshots(*file);
        cached = snapshotCache.emplace(*file, snapshots ? std::optional(std::move(*snapshots)) : std::nullopt).first;
      }
      if (!cached->second) return std::nullopt;
      CodexStart start{.Totals = {}, .Settled = false};
      for (const CodexSnapshot& snapshot : *cached->second) {
        if (snapshot.Timestamp > cutoff) {
          start.Settled = true;
          break;
        }
        start.Totals = snapshot.Totals;
      }
      return start;
    };

    // The parent as discovery saw it, before it is read: the same look a
    // later collect's check of waiting forks takes, and no stat of its own.
    const ParentStamp parentStamp = [&](const std::string& sessionID) -> std::string {
      const std::string* file = sessions.find(sessionID);
      const FoundFile* parent = file != nullptr ? sessions.atPath(*file) : nullptr;
      if (parent == nullptr || !parent->Info) return {};
      return stampOf(parent->Path, *parent->Info);
    };

    return scanFiles(store, transcriptFiles(model::kCodex), *files,
                     wholeFile([&](const std::string& path) {
      std::optional<std::vector<CodexSnapshot>> snapshots;
      auto events = parseCodexFile(path, std::nullopt, resolveInherited, &snapshots, parentStamp);
      if (events && snapshots) {
        const std::lock_guard lock(cacheLock);
        const size_t size = snapshots->size();
        if (snapshotsKept + size <= kSnapshotsKept && snapshotCache.emplace(path, std::move(snapshots)).second) {
          snapshotsKept += size;
        }
      }
      return events;
    }), settings, [&] { return forksWhoseParentChanged(store, sessions); });
  }

 private:
  static std::string stampOf(const std::string& path, const base::FileInfo& info) {
    return fmt::format("{}|{}|{}|{}", path, fileIdentity(info), info.sizeBytes, base::unixMillis(info.modTime));
  }

  // The forks that wait for a parent whose file is there now, otherwise than
  // when they were read: read whole again, they count as a first read would.
  // Asked when any file changed (a parent that turned up or grew is one; a
  // check missed by a collect that stopped is made by the next). A parent
  // is looked for only among the files named for its session, so that a
  // fork whose parent is gone costs no read of every file.
  static base::Result<std::set<std::string>> forksWhoseParentChanged(store::Store& store,
                                                                      CodexSessionFiles& sessions) {
    auto awaiting = store.awaitingSources(model::kCodex);
    if (!awaiting) return base::fail(awaiting.error());
    std::set<std::string> forks;
    for (const store::Store::AwaitingSource& fork : *awaiting) {
      const auto asRead = [&](const FoundFile* parent) {
        return parent != nullptr && parent->Info && stampOf(parent->Path, *parent->Info) == fork.Parent.AsRead;
      };
      // Most often the parent's file is where it was and as it was.
      if (!fork.Parent.AsRead.empty() && asRead(sessions.atPath(pathOfStamp(fork.Parent.AsRead)))) continue;
      const FoundFile* parent = sessions.holderNamed(fork.Parent.Session);
      if (parent != nullptr && !asRead(parent)) forks.insert(fork.Path);
    }
    return forks;
  }

  // The path in a parent's stamp (which may hold '|' itself).
  static std::string_view pathOfStamp(std::string_view stamp) {
    for (int field = 0; field < 3; ++field) {
      const size_t bar = stamp.rfind('|');
      if (bar == std::string_view::npos) return {};
      stamp = stamp.substr(0, bar);
    }
    return stamp;
  }

  BackgroundDiscovery m_files;
};

}  // namespace

// The home folder is looked up only where no variable names the place.
base::Result<Places> codexRoots(const Environment& env) {
  std::string base = env.CodexHome;
  if (base.empty()) {
    if (!env.Home) return base::fail(env.Home.error());
    base = base::joinPath({*env.Home, ".codex"});
  }
  return Places{base::joinPath({base, "sessions"}), base::joinPath({base, "archived_sessions"})};
}

const Assistant& codexAssistant() {
  static const Assistant assistant{
      .Name = model::kCodex,
      .locate = codexRoots,
      .makeScanner = [](const Places& roots) -> std::unique_ptr<Scanner> { return std::make_unique<CodexScanner>(roots); },
      .countSources = countJSONLFiles,
      .ownChecks = nullptr,
  };
  return assistant;
}

}  // namespace collect
