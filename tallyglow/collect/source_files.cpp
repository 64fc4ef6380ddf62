#include "tallyglow/collect/source_files.h"

#include "base/digest.h"
#include "base/quote.h"

namespace collect {

bool fileChanged(const store::FileState& stored, const base::FileInfo& current) {
  return stored.SizeBytes != current.sizeBytes ||
         stored.ModUnixMS != base::unixMillis(current.modTime);
}

std::string hashID(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) joined += '|';
    joined += part;
    first = false;
  }
  return base::sha1Hex(joined);
}

std::optional<base::Instant> parseTimestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return base::parseRFC3339(text);
}

base::Result<CollectResult> scanFiles(store::Store& store, const model::Provider& provider,
                                      const std::vector<std::string>& files,
                                      std::string_view statContext, const FileReader& read) {
  CollectResult result{provider};
  store::PathSet currentPaths;
  for (const std::string& path : files) {
    auto info = base::statPath(path);
    if (!info) {
      return base::wrapFail(fmt::format("{} {}", statContext, base::quote(path)), info.error());
    }
    // Only regular files are transcripts: a FIFO, socket, device or directory
    // named like one is passed over as if absent, so it never blocks the scan.
    if (!info->isRegular) continue;
    currentPaths.insert(path);
    auto stored = store.FileState(provider, path);
    if (!stored) return base::fail(stored.error());
    if (*stored && !fileChanged(**stored, *info)) {
      ++result.FilesSkipped;
      continue;
    }
    auto events = read(path);
    if (!events) return base::fail(events.error());
    if (auto replaced = store.ReplaceFileEvents(provider, path, info->sizeBytes, info->modTime, *events);
        !replaced) {
      return base::fail(replaced.error());
    }
    ++result.FilesScanned;
    result.EventsWritten += static_cast<int64_t>(events->size());
  }
  if (auto cleaned = store.DeleteMissingFiles(provider, currentPaths); !cleaned) {
    return base::fail(cleaned.error());
  }
  return result;
}

}  // namespace collect
