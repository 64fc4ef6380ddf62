#pragma once
// What reading an assistant's sources comes to, how a scan is run, and the
// reader every assistant provides.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/model/types.h"
#include "tallyglow/store/store.h"

namespace collect {

struct CollectResult {
  model::Provider Provider;
  int64_t FilesScanned = 0;
  int64_t FilesSkipped = 0;
  int64_t EventsWritten = 0;
  // Lines of the files read passed over for their size (see SkippedLines).
  int64_t LinesSkipped = 0;
  // What was passed over and deserves a word (a path too long to open).
  std::vector<std::string> Warnings = {};

  friend bool operator==(const CollectResult&, const CollectResult&) = default;
};

// Told how far a scan has come, after every file; for a progress line.
class ScanProgress {
 public:
  virtual ~ScanProgress() = default;
  virtual void update(const model::Provider& provider, int64_t filesDone, int64_t filesTotal, int64_t bytesRead) = 0;
};

// How a scan runs: where it tells its progress (may be null), and how many
// files it reads at once (0: one per core, three at most).
struct ScanSettings {
  ScanProgress* Progress = nullptr;
  int Jobs = 0;
};

class Scanner {
 public:
  virtual ~Scanner() = default;
  // Called for every scanner before the store is opened: a scanner may
  // start listing its folders, which needs no store, in the background.
  virtual void start(const ScanSettings& /*settings*/) {}
  // Called for every scanner once the store is open, before the first
  // collect: a scanner may start reading a changed source in the
  // background, so that it does so while the scanners before it are busy.
  virtual void prepare(store::Store& /*store*/, const ScanSettings& /*settings*/) {}
  virtual base::Result<CollectResult> collect(store::Store& store, const ScanSettings& settings) = 0;
};

}  // namespace collect
