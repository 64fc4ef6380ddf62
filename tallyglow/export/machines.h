#pragma once
// Several machines in one repository: each writes its own figures to
// machines/<name>.json (a usage.json document of its own), and usage.json
// and the heatmap are made from all of them, per day and assistant the sum
// over machines. Each machine's days are its own local days.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tallyglow/export/usage_export.h"

namespace exporter {

// The host name up to its first dot, lower-cased, every byte outside
// a-z 0-9 . _ - replaced by "-"; an error when nothing usable is left.
base::Result<std::string> defaultMachineName();
std::string machineNameFromHost(std::string_view host);

// A name is 1 to 64 bytes of a-z 0-9 . _ -, not starting with "." or "-",
// so that it is one plain file name.
base::Status checkMachineName(std::string_view name);

// Reads a document in the usage.json layout; a message says what is wrong.
base::Result<UsageExport> parseUsageJSON(std::string_view text);

// One machine's document with its name.
struct MachineUsage {
  std::string Name;
  UsageExport Usage;
};

// A machine file is at most this large; no real one comes near it.
inline constexpr size_t kMaxMachineFileBytes = 16 << 20;

// Every machines/*.json under root/outputDir but `except`, by name. The
// folder may come from anyone (a clone): nothing is read through a link or
// from anything but a regular file, or beyond kMaxMachineFileBytes. A file
// that does not parse (or names one day twice) is an error that names it.
base::Result<std::vector<MachineUsage>> readMachineFiles(const std::string& root, const std::string& outputDir,
                                                         std::string_view except);

// This machine's document with the others' figures added, day by day over
// this machine's window; days outside it are left out.
UsageExport combineMachines(const UsageExport& own, const std::vector<MachineUsage>& others);

// "<outputDir>/machines/<name>.json"
std::string machineFilePath(const std::string& outputDir, std::string_view name);

}  // namespace exporter
