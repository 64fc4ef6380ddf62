#include "tallyglow/publish/generate.h"

#include "base/files.h"
#include "tallyglow/export/heatmap_svg.h"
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

bool sameFigures(const GeneratedFiles& files, const std::string& json, const std::string& svg) {
  auto oldJSON = base::readFile(files.usageJSON);
  auto oldSVG = base::readFile(files.heatmapSVG);
  return oldJSON && oldSVG && *oldSVG == svg && withoutGeneratedAt(*oldJSON) == withoutGeneratedAt(json);
}

}  // namespace

base::Result<GeneratedFiles> generateArtifacts(const generateOptions& options, std::ostream& out,
                                               WhenUnchanged unchanged) {
  auto store = store::Store::Open(options.DBPath);
  if (!store) return base::fail(store.error());
  auto rows = store->DailyUsageSince(base::windowStartDayKey(options.Now.seconds, options.Days));
  store->Close();
  if (!rows) return base::fail(rows.error());

  exporter::UsageExport document;
  document.Rows = exporter::BuildDailySummaries(*rows, options.Days, options.Now);
  document.GeneratedAt = base::localRFC3339(options.Now.seconds);
  document.Timezone = exporter::timezoneName();
  document.Days = options.Days;

  GeneratedFiles files{base::joinPath({options.OutputDir, "usage.json"}),
                       base::joinPath({options.OutputDir, "heatmap.svg"})};
  if (unchanged == WhenUnchanged::keep &&
      sameFigures(files, exporter::usageJSON(document), exporter::buildHeatmapSVG(document.Rows, options.Theme))) {
    files.changed = false;
    out << "unchanged: " << files.usageJSON << "\n";
    out << "unchanged: " << files.heatmapSVG << "\n";
    return files;
  }
  if (auto written = exporter::WriteUsageJSON(files.usageJSON, document); !written) {
    return base::fail(written.error());
  }
  if (auto written = exporter::WriteHeatmapSVG(files.heatmapSVG, document.Rows, options.Theme); !written) {
    return base::fail(written.error());
  }
  out << "generated: " << files.usageJSON << "\n";
  out << "generated: " << files.heatmapSVG << "\n";
  return files;
}

}  // namespace publish
