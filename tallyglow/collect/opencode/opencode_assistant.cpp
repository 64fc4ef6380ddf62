#include "tallyglow/collect/opencode/opencode_assistant.h"

#include <future>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "tallyglow/collect/opencode/opencode_reader.h"
#include "tallyglow/collect/reading/read_pool.h"
#include "tallyglow/collect/reading/source_scan.h"

namespace collect {
namespace {

// The database's size and time, with its write-ahead log's: a running
// OpenCode adds usage to the log while the database file stays unchanged.
base::Result<base::FileInfo> databaseState(const std::string& path) {
  auto info = base::statPath(path);
  if (!info) return info;
  auto wal = base::statPath(path + "-wal");
  if (wal && wal->isRegular) {
    info->sizeBytes += wal->sizeBytes;
    info->modTime = std::max(info->modTime, wal->modTime);
  }
  return info;
}

bool sameState(const base::FileInfo& a, const base::FileInfo& b) {
  return a.sizeBytes == b.sizeBytes && base::unixMillis(a.modTime) == base::unixMillis(b.modTime);
}

// Events go to the writer in batches of this many.
constexpr size_t kHandOverBatch = 4096;

class OpenCodeScanner final : public Scanner {
 public:
  explicit OpenCodeScanner(std::string path) : m_path(std::move(path)) {}

  // The database is one source that takes as long as thousands of
  // transcripts: with more than one reader it is read while they are.
  void prepare(store::Store& store, const ScanSettings& settings) override {
    if (ReadPool::readers(settings.Jobs, 2) < 2) return;
    auto info = databaseState(m_path);
    if (!info || !info->isRegular) return;
    auto stored = store.fileState(model::kOpenCode, m_path);
    if (!stored || (*stored && !fileChanged(**stored, *info))) return;
    try {
      m_early = std::async(std::launch::async, [source = m_path] { return readOpenCodeDB(source); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: read in turn
    }
    m_earlyState = *info;
  }

  base::Result<CollectResult> collect(store::Store& store, const ScanSettings& settings) override {
    // Absent: nothing to read, and what was collected before stays. A
    // directory or FIFO in its place is an error (it would block SQLite).
    const SourceKind database{
        .Provider = model::kOpenCode, .StatContext = "stat opencode db", .NotRegularFailure = "opencode db"};
    return scanFiles(store, database, {FoundFile{m_path, databaseState(m_path)}},
                     [this](const std::string& source, const EventSink& sink) -> base::Status {
                       auto pack = read(source);
                       if (!pack) return base::fail(pack.error());
                       for (size_t at = 0; at < pack->size(); at += kHandOverBatch) {
                         if (auto taken = sink(pack->unpack(at, kHandOverBatch)); !taken) return taken;
                       }
                       return {};
                     },
                     settings);
  }

 private:
  // The early read when it read the database as it is now, else a new one.
  base::Result<EventPack> read(const std::string& path) {
    if (m_early.valid()) {
      auto events = m_early.get();
      auto now = databaseState(path);
      if (now && sameState(*now, m_earlyState)) return events;
    }
    return readOpenCodeDB(path);
  }

  std::string m_path;
  std::future<base::Result<EventPack>> m_early;
  base::FileInfo m_earlyState;
};

int64_t countDatabases(const Places& places) {
  auto found = base::pathExists(places.front());
  return found && *found ? 1 : 0;
}

}  // namespace

base::Result<std::string> openCodeDBPath(const Environment& env) {
  if (!env.OpenCodeDataDir.empty()) return base::joinPath({env.OpenCodeDataDir, "opencode.db"});
  if (!env.XdgDataHome.empty()) return base::joinPath({env.XdgDataHome, "opencode", "opencode.db"});
  if (!env.Home) return base::fail(env.Home.error());
  return base::joinPath({*env.Home, ".local", "share", "opencode", "opencode.db"});
}

const Assistant& openCodeAssistant() {
  static const Assistant assistant{
      .Name = model::kOpenCode,
      .locate = [](const Environment& env) -> base::Result<Places> {
        auto path = openCodeDBPath(env);
        if (!path) return base::fail(path.error());
        return Places{*path};
      },
      .makeScanner = [](const Places& places) -> std::unique_ptr<Scanner> {
        return std::make_unique<OpenCodeScanner>(places.front());
      },
      .countSources = countDatabases,
      .ownChecks = nullptr,
  };
  return assistant;
}

}  // namespace collect
