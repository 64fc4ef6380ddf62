#include "tallyglow/publish/generate.h"

#include <algorithm>

#include "base/files.h"
#include "base/quote.h"
#include "base/tree_files.h"
#include "tallyglow/export/heatmap_svg.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/export/usage_export.h"
#include "tallyglow/export/usage_page.h"
#include "tallyglow/publish/machine_name.h"
#include "tallyglow/store/store.h"

namespace publish {

namespace {

// Where the files go: below a root they may not leave.
struct Tree {
  std::string root;
  std::string outputDir;  // relative to root

  std::string relative(std::string_view name) const { return base::joinPath({outputDir, name}); }
  base::Result<std::string> read(std::string_view name) const {
    return base::readInTree(root, relative(name), exporter::kMaxMachineFileBytes);
  }
};

using exporter::withoutGeneratedAt;

// The files to write: names relative to the output folder, with their text.
struct Artifact {
  std::string name;
  std::string text;
  const char* context;
};

bool sameFigures(const Tree& tree, const std::vector<Artifact>& artifacts) {
  return std::all_of(artifacts.begin(), artifacts.end(), [&](const Artifact& artifact) {
    auto old = tree.read(artifact.name);
    return old && withoutGeneratedAt(*old) == withoutGeneratedAt(artifact.text);
  });
}

// Whether the page is written: where there is none, or one tallyglow
// wrote. Anything else there (a page of the user's, a link, a folder) is
// left alone, and is an error only when the page was asked for.
base::Result<bool> pageWanted(const Tree& tree, const GenerateOptions& options, std::ostream& out) {
  if (options.Page == PageMode::never) return false;
  auto old = tree.read(exporter::kPageFile);
  if (!old && old.error().isNotFound()) return true;
  if (old && exporter::isGeneratedPage(*old)) return true;
  const std::string path = base::joinPath({options.OutputDir, exporter::kPageFile});
  if (options.Page == PageMode::always) {
    return base::failf("refuse to write {}: tallyglow did not write the page there; move it away to publish the "
                       "usage page in its place",
                       base::quote(path));
  }
  out << "kept: " << path << " (a page tallyglow did not write)\n";
  return false;
}

// This store's machine file may be written: it is not there, or an earlier
// run of this store (or a version that wrote no id) wrote it.
base::Status ownMachineFile(const Tree& tree, const std::string& machineFile, const GenerateOptions& options) {
  if (options.StoreID.empty()) return {};
  auto text = tree.read(machineFile);
  if (!text) return text.error().isNotFound() ? base::Status{} : base::fail(text.error());
  auto old = exporter::parseUsageJSON(*text);
  if (!old || old->StoreID.empty() || old->StoreID == options.StoreID) return {};
  return base::failf("{} holds another store's figures: two machines are both called {}. Give this one a name "
                     "of its own with --machine NAME (and --rename-machine if it published under {} before)",
                     base::quote(tree.relative(machineFile)), base::quote(options.Machine),
                     base::quote(options.Machine));
}

}  // namespace

base::Result<std::vector<model::DailyUsageRow>> readWindowRows(const GenerateOptions& options) {
  auto store = store::Store::open(options.DBPath, store::Store::Access::read, options.LegacyDBPath);
  if (!store) return base::fail(store.error());
  auto rows = store->dailyUsageSince(base::windowStartDayKey(options.Now.seconds, options.Days));
  store->close();
  return rows;
}

base::Result<GeneratedFiles> generateArtifacts(const GenerateOptions& options, std::ostream& out,
                                               WhenUnchanged unchanged) {
  auto rows = readWindowRows(options);
  if (!rows) return base::fail(rows.error());
  return writeArtifacts(options, *rows, out, unchanged);
}

base::Result<GeneratedFiles> writeArtifacts(const GenerateOptions& options,
                                            const std::vector<model::DailyUsageRow>& windowRows, std::ostream& out,
                                            WhenUnchanged unchanged) {
  const std::vector<model::DailyUsageRow>* rows = &windowRows;

  exporter::UsageExport own;
  own.Rows = exporter::buildDailySummaries(*rows, options.Days, options.Now);
  own.GeneratedAt = base::localRFC3339(options.Now.seconds);
  own.Timezone = exporter::timezoneName();
  own.Days = options.Days;

  // This machine's figures go to its own file; usage.json and the heatmap
  // are the sum over every machine's file.
  Tree tree{options.TreeRoot.empty() ? options.OutputDir : options.TreeRoot, "."};
  if (!options.TreeRoot.empty()) {
    auto relative = base::relPath(options.TreeRoot, options.OutputDir);
    if (!relative) return base::wrapFail("resolve output dir relative path", relative.error());
    if (*relative == ".." || relative->starts_with("../")) {
      return base::failf("refuse to write {}: it is outside {}", base::quote(options.OutputDir),
                         base::quote(options.TreeRoot));
    }
    tree.outputDir = *relative;
  }
  auto others = exporter::readMachineFiles(tree.root, tree.outputDir, options.Machine);
  if (!others) return base::fail(others.error());
  const std::string machineFile = base::joinPath({"machines", options.Machine + ".json"});
  own.StoreID = options.StoreID;
  if (auto mine = ownMachineFile(tree, machineFile, options); !mine) return base::fail(mine.error());
  // On a rename the old file goes, so that its figures are not summed too.
  std::erase_if(*others, [&](const exporter::MachineUsage& m) { return m.Name == options.PreviousMachine; });
  const exporter::UsageExport combined = exporter::combineMachines(own, *others);

  GeneratedFiles files{base::joinPath({options.OutputDir, kUsageFile}),
                       base::joinPath({options.OutputDir, kHeatmapFile}),
                       exporter::machineFilePath(options.OutputDir, options.Machine)};
  const std::string ownJSON = exporter::usageJSON(own);
  const std::string json = exporter::usageJSON(combined);
  std::vector<Artifact> artifacts = {{kUsageFile, json, "write usage json"},
                                     {kHeatmapFile, exporter::buildHeatmapSVG(combined.Rows, options.Theme),
                                      "write heatmap svg"},
                                     {machineFile, ownJSON, "write machine usage json"}};
  auto page = pageWanted(tree, options, out);
  if (!page) return base::fail(page.error());
  if (*page) {
    std::vector<exporter::PageMachine> machines = {{options.Machine, ownJSON}};
    for (const exporter::MachineUsage& other : *others) {
      machines.push_back({other.Name, exporter::usageJSON(other.Usage)});
    }
    artifacts.push_back({exporter::kPageFile, exporter::buildUsagePage(json, machines), "write usage page"});
    files.page = base::joinPath({options.OutputDir, exporter::kPageFile});
  }
  std::vector<const std::string*> shown = {&files.usageJSON, &files.heatmapSVG, &files.machineJSON};
  if (*page) shown.push_back(&files.page);
  if (unchanged == WhenUnchanged::keep && options.PreviousMachine.empty() && sameFigures(tree, artifacts)) {
    files.changed = false;
    for (const std::string* path : shown) out << "unchanged: " << *path << "\n";
    return files;
  }
  if (auto made = base::makeDirs(tree.root, 0755); !made) return base::wrapFail("create export directory", made.error());
  for (const Artifact& artifact : artifacts) {
    if (auto written = base::writeInTree(tree.root, tree.relative(artifact.name), artifact.text, 0644); !written) {
      return base::wrapFail(artifact.context, written.error());
    }
  }
  if (!options.PreviousMachine.empty()) {
    const std::string previous = base::joinPath({"machines", options.PreviousMachine + ".json"});
    if (auto removed = base::removeInTree(tree.root, tree.relative(previous)); !removed) {
      return base::wrapFail("move machine file", removed.error());
    }
  }
  for (const std::string* path : shown) out << "generated: " << *path << "\n";
  if (!options.StoreID.empty()) {
    if (auto kept = recordMachine(options.DBPath, {options.Machine, options.PreviousMachine, options.StoreID}); !kept) {
      return base::fail(kept.error());
    }
  }
  return files;
}

}  // namespace publish
