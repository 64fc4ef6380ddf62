#include "tallyglow/cli/generate_command.h"

#include "tallyglow/publish/defaults.h"
#include "tallyglow/publish/machine_name.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/cli/publish_options.h"
#include "tallyglow/store/store.h"

namespace cli {

base::Result<publish::GenerateOptions> parseGenerateOptions(Args args, Console& console) {
  const auto defaultDB = store::defaultDBPath();
  publish::GenerateOptions options;
  options.Now = base::now();
  FlagSet flags("generate heatmap", console.err);
  addDBOption(flags, &options.DBPath, defaultDB);
  flags.addInt("days", &options.Days, publish::kWindowDays, "number of local days to export");
  flags.addString("output-dir", &options.OutputDir, publish::kOutputDir, "directory to write usage artifacts");
  std::string theme, machine;
  bool renameMachine = false;
  flags.addString("theme", &theme, publish::kTheme, "heatmap colours: light|dark|auto");
  flags.addString("machine", &machine, "", kMachineHelp);
  flags.addBool("rename-machine", &renameMachine, false, kRenameMachineHelp);
  if (auto parsed = flags.parse(args); !parsed) return base::fail(parsed.error());
  if (auto known = checkDBOption(flags, defaultDB); !known) return base::fail(known.error());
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
