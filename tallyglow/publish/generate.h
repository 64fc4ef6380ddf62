#pragma once
// Writes the published artifacts, usage.json, heatmap.svg and the page
// index.html, for a window of local days ending today, from what the store
// already holds.

#include <cstdint>
#include <ostream>
#include <string>

#include "base/error.h"
#include "tallyglow/publish/defaults.h"
#include "base/time.h"
#include "tallyglow/export/heatmap_svg.h"

namespace publish {

// Whether index.html, the page to explore the figures in, is written:
// automatic where the folder has none of the user's own (a page of theirs
// is left as it is), always likewise but a page of theirs is an error,
// never not at all.
enum class PageMode { automatic, always, never };

struct GenerateOptions {
  std::string DBPath;
  int64_t Days = kWindowDays;
  std::string OutputDir = kOutputDir;
  base::Instant Now;
  exporter::Theme Theme = exporter::Theme::light;
  PageMode Page = PageMode::automatic;
  std::string Machine;  // this machine's name in the repository, already checked
  // From chooseMachine: the name published under before (its file goes),
  // and this store's id (empty: the file's writer is not checked, nor the
  // name kept in the store).
  std::string PreviousMachine;
  std::string StoreID;
  // The folder no read or write may leave through a link (a sync's clone,
  // which anyone's commit may have shaped); empty: OutputDir itself.
  std::string TreeRoot;
  // The earlier program's database, looked up where the command starts.
  std::optional<std::string> LegacyDBPath = std::nullopt;
};

struct GeneratedFiles {
  std::string usageJSON;
  std::string heatmapSVG;
  std::string machineJSON;
  std::string page = {};  // empty: no page of tallyglow's is there
  bool changed = true;    // false: the files were left as they were
};

// What to do when no day's figures changed since the files were written.
enum class WhenUnchanged { rewrite, keep };

// Writes this machine's machines/<Machine>.json, and usage.json and the
// heatmap from every machine's file (a machine file that does not parse is
// an error naming it, and is left alone). A machine file of the same name
// that another store wrote is refused: two machines chose one name.
// Prints "generated: <path>" for each file written. With keep, files whose
// figures are unchanged (only generated_at would differ) are left as they
// were and "unchanged: <path>" is printed, so a sync commits nothing. The
// store is closed on every way out; files already written stay written.
base::Result<GeneratedFiles> generateArtifacts(const GenerateOptions& options, std::ostream& out,
                                               WhenUnchanged unchanged = WhenUnchanged::rewrite);

// The two halves of it: the store's rows of the window, then the files
// written from them (a sync that writes again after a refused push reads
// the store once).
base::Result<std::vector<model::DailyUsageRow>> readWindowRows(const GenerateOptions& options);
base::Result<GeneratedFiles> writeArtifacts(const GenerateOptions& options,
                                            const std::vector<model::DailyUsageRow>& windowRows, std::ostream& out,
                                            WhenUnchanged unchanged = WhenUnchanged::rewrite);

}  // namespace publish
