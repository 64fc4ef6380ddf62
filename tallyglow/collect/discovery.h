#pragma once
// Where each assistant keeps its data, and the discovery of JSONL files.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "tallyglow/collect/tree_walk.h"

namespace collect {

// The home directory; "resolve home directory: <cause>" when unknown.
base::Result<std::string> userHomeDir();

// $CODEX_HOME (else ~/.codex) + "sessions" and + "archived_sessions".
base::Result<std::vector<std::string>> codexRoots();

// The comma-separated $CLAUDE_CONFIG_DIR pieces (a piece ending in
// "projects" as it stands, others + "projects"), else ~/.config/claude/projects
// and ~/.claude/projects.
base::Result<std::vector<std::string>> claudeRoots();

// $OPENCODE_DATA_DIR/opencode.db, else $XDG_DATA_HOME/opencode/opencode.db,
// else ~/.local/share/opencode/opencode.db.
base::Result<std::string> opencodeDBPath();

// Every file under the roots whose extension is ".jsonl" in any letter case,
// once each, sorted by bytes. Symbolic links to directories are never
// followed; missing roots and roots that are not directories are skipped.
// Directories are listed on up to `jobs` threads (0: one per core).
base::Result<std::vector<FoundFile>> discoverJSONLFiles(const std::vector<std::string>& roots, int jobs = 0);

}  // namespace collect
