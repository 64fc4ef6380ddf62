#pragma once
// Meeting other machines in the shared repository: before writing, bring in
// what they pushed; when a push is rejected because one pushed first, bring
// it in again. Nothing is force-pushed and no commit of another machine is
// lost: local commits are rebased onto theirs. Files that are regenerated
// anyway (usage.json, the heatmap) take the upstream side in a conflict;
// a conflict anywhere else stops with the rebase undone.

#include <string>
#include <vector>

#include "base/error.h"

namespace publish {

// The clone's current branch; empty when HEAD is detached.
base::Result<std::string> currentBranch(const std::string& dir);

// Fetches `branch` from `remote` (the branch and remote a push goes to) and
// rebases the current branch onto it (a fast-forward when there is nothing
// local); a remote without that branch has nothing to bring in. Local
// changes to `regenerated` files are dropped first (they are made again); in
// a conflict, `upstreamWins` files take the upstream side. Any other
// conflict or failure undoes the rebase and says so. Paths are relative to
// dir.
base::Status bringInUpstream(const std::string& dir, const std::string& remote, const std::string& branch,
                             const std::vector<std::string>& regenerated,
                             const std::vector<std::string>& upstreamWins);

// Whether a failed push was refused because the remote moved on.
bool isPushRejected(const base::Error& error);

}  // namespace publish
