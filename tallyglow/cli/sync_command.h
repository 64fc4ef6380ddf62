#pragma once

#include "tallyglow/cli/app.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/publish/sync.h"

namespace cli {

// The raw values of the publishing options that sync github, run daily and
// schedule install share, before the output directory is joined; as
// defaults, what the options default to (db has none without a home).
struct SyncFlagValues {
  std::string repoDir = ".";
  std::string db;
  std::string outputDir = publish::kOutputDir;
  std::string remote = publish::kRemote;
  std::string branch;
  std::string profileRepoDir;
  std::string profileRemote = publish::kRemote;
  std::string profileBranch;
  std::string profileAsset = publish::kProfileAsset;
  int64_t days = publish::kWindowDays;
  std::string theme = publish::kTheme;
  std::string machine;
  bool renameMachine = false;
};

// Defines the sync options on a set, with the given defaults.
void defineSyncFlags(FlagSet& flags, SyncFlagValues& values, const SyncFlagValues& defaults);

// The record from parsed values: the output directory joined under the
// repository directory, "now" read at this moment.
base::Result<publish::SyncOptions> syncOptionsFrom(const SyncFlagValues& values);

// The "sync github" option set; "--days must be positive".
base::Result<publish::SyncOptions> parseSyncGitHubOptions(Args args, Console& console);


base::Status runSyncGitHub(Args args, Console& console);
std::vector<OptionInfo> syncGitHubOptions();

}  // namespace cli
