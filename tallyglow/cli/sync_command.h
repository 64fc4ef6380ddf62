#pragma once

#include "tallyglow/cli/app.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/publish/sync.h"

namespace cli {

// The raw values of the sync option set, before the output directory is joined.
struct SyncFlagValues {
  std::string repoDir, db, outputDir, remote, branch, profileRepoDir, profileRemote, profileBranch, profileAsset;
  int64_t days = 0;
  std::string theme;
  std::string machine;
};

// Defines the sync options on a set, with the given defaults.
void defineSyncFlags(FlagSet& flags, SyncFlagValues& values, const SyncFlagValues& defaults);

// The record from parsed values: the output directory joined under the
// repository directory, "now" read at this moment.
base::Result<publish::SyncOptions> syncOptionsFrom(const SyncFlagValues& values);

// The "sync github" option set; "--days must be positive".
base::Result<publish::SyncOptions> parseSyncGitHubOptions(Args args, Console& console);

// The option values of "sync github" with no arguments: the defaults.
base::Result<SyncFlagValues> syncGitHubDefaults(Console& console);

base::Status runSyncGitHub(Args args, Console& console);

}  // namespace cli
