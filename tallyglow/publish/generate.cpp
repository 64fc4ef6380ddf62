#include "tallyglow/publish/generate.h"

#include "base/files.h"
#include "tallyglow/export/heatmap_svg.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/export/usage_export.h"
#include "tallyglow/store/store.h"

namespace publish {

namespace {

// The document without its generated_at line, which changes every second.
std::string withoutGeneratedAt(std::string_view text) {
  const size_t start = text.find("\n  \"generated_at\": ");
  if (start == std::string_view::npos) return std::string(text);
  const size_t end = text.find('\n', start + 1);
  return std::string(text.substr(0, start)) + std::string(text.substr(end == std::string_view::npos ? text.size() : end));
}

bool sameFigures(const GeneratedFiles& files, const std::string& machineJSON, const std::string& json,
                 const std::string& svg) {
  auto oldMachine = base::readFile(files.machineJSON);
  auto oldJSON = base::readFile(files.usageJSON);
  auto oldSVG = base::readFile(files.heatmapSVG);
  return oldMachine && oldJSON && oldSVG && *oldSVG == svg &&
         withoutGeneratedAt(*oldJSON) == withoutGeneratedAt(json) &&
         withoutGeneratedAt(*oldMachine) == withoutGeneratedAt(machineJSON);
}

}  // namespace

base::Result<GeneratedFiles> generateArtifacts(const GenerateOptions& options, std::ostream& out,
                                               WhenUnchanged unchanged) {
  auto store = store::Store::Open(options.DBPath);
  if (!store) return base::fail(store.error());
  auto rows = store->DailyUsageSince(base::windowStartDayKey(options.Now.seconds, options.Days));
  store->Close();
  if (!rows) return base::fail(rows.error());

  exporter::UsageExport own;
  own.Rows = exporter::BuildDailySummaries(*rows, options.Days, options.Now);
  own.GeneratedAt = base::localRFC3339(options.Now.seconds);
  own.Timezone = exporter::timezoneName();
  own.Days = options.Days;

  // This machine's figures go to its own file; usage.json and the heatmap
  // are the sum over every machine's file.
  auto others = exporter::ReadMachineFiles(options.OutputDir, options.Machine);
  if (!others) return base::fail(others.error());
  const exporter::UsageExport combined = exporter::CombineMachines(own, *others);

  GeneratedFiles files{base::joinPath({options.OutputDir, kUsageFile}),
                       base::joinPath({options.OutputDir, kHeatmapFile}),
                       exporter::MachineFilePath(options.OutputDir, options.Machine)};
  const std::string ownJSON = exporter::usageJSON(own);
  const std::string json = exporter::usageJSON(combined);
  const std::string svg = exporter::buildHeatmapSVG(combined.Rows, options.Theme);
  if (unchanged == WhenUnchanged::keep && sameFigures(files, ownJSON, json, svg)) {
    files.changed = false;
    for (const std::string* path : {&files.usageJSON, &files.heatmapSVG, &files.machineJSON}) {
      out << "unchanged: " << *path << "\n";
    }
    return files;
  }
  const struct {
    const std::string& path;
    const std::string& text;
    const char* context;
  } writes[] = {{files.usageJSON, json, "write usage json"},
                {files.heatmapSVG, svg, "write heatmap svg"},
                {files.machineJSON, ownJSON, "write machine usage json"}};
  for (const auto& write : writes) {
    if (auto made = base::makeDirs(base::dirName(write.path), 0755); !made) {
      return base::wrapFail("create export directory", made.error());
    }
    if (auto written = base::writeFile(write.path, write.text, 0644); !written) {
      return base::wrapFail(write.context, written.error());
    }
  }
  for (const std::string* path : {&files.usageJSON, &files.heatmapSVG, &files.machineJSON}) {
    out << "generated: " << *path << "\n";
  }
  return files;
}

}  // namespace publish
