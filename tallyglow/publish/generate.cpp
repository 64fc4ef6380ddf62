#include "tallyglow/publish/generate.h"

#include "base/files.h"
#include "tallyglow/export/heatmap_svg.h"
#include "tallyglow/export/usage_export.h"
#include "tallyglow/store/store.h"

namespace publish {

base::Result<GeneratedFiles> generateArtifacts(const generateOptions& options, std::ostream& out) {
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
  if (auto written = exporter::WriteUsageJSON(files.usageJSON, document); !written) {
    return base::fail(written.error());
  }
  if (auto written = exporter::WriteHeatmapSVG(files.heatmapSVG, document.Rows); !written) {
    return base::fail(written.error());
  }
  out << "generated: " << files.usageJSON << "\n";
  out << "generated: " << files.heatmapSVG << "\n";
  return files;
}

}  // namespace publish
