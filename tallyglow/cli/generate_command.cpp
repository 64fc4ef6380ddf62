#include "tallyglow/cli/generate_command.h"

#include "tallyglow/publish/defaults.h"
#include "tallyglow/publish/machine_name.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/cli/publish_options.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

struct GenerateFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  publish::GenerateOptions options;
  std::string theme;
  std::string machine;
  bool renameMachine = false;
  bool page = false;
};

void declareGenerateFlags(FlagSet& flags, GenerateFlags& values) {
  addDBOption(flags, &values.options.DBPath, values.defaultDB);
  flags.addInt("days", &values.options.Days, publish::kWindowDays, "number of local days to export");
  flags.addString("output-dir", &values.options.OutputDir, publish::kOutputDir, "directory to write usage artifacts");
  flags.addString("theme", &values.theme, publish::kTheme, "heatmap colours: light|dark|auto");
  flags.addString("machine", &values.machine, "", kMachineHelp);
  flags.addBool("rename-machine", &values.renameMachine, false, kRenameMachineHelp);
  flags.addBool("page", &values.page, false, kPageHelp);
}

}  // namespace

std::vector<OptionInfo> generateHeatmapOptions() { return optionsDeclaredBy(declareGenerateFlags); }

base::Result<publish::GenerateOptions> parseGenerateOptions(Args args, Console& console) {
  FlagSet flags("generate heatmap", console.err);
  GenerateFlags values;
  declareGenerateFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return base::fail(known.error());
  publish::GenerateOptions options = std::move(values.options);
  options.Now = base::now();
  options.LegacyDBPath = store::legacyDBPathIfAny();
  options.Page = pageModeOf(flags, values.page);
  const std::string& theme = values.theme;
  const std::string& machine = values.machine;
  const bool renameMachine = values.renameMachine;
  auto parsedTheme = exporter::parseTheme(theme);
  if (!parsedTheme) return base::fail(parsedTheme.error());
  options.Theme = *parsedTheme;
  if (auto days = checkWindowDays(options.Days); !days) return base::fail(days.error());
  auto chosen = publish::chooseMachine(options.DBPath, machine, renameMachine);
  if (!chosen) return base::fail(chosen.error());
  options.Machine = chosen->Name;
  options.PreviousMachine = chosen->Previous;
  options.StoreID = chosen->StoreID;
  return options;
}

base::Status runGenerateHeatmap(Args args, Console& console) {
  auto options = parseGenerateOptions(args, console);
  if (!options) return base::fail(options.error());
  auto generated = publish::generateArtifacts(*options, console.out);
  if (!generated) return base::fail(generated.error());
  return {};
}

}  // namespace cli
