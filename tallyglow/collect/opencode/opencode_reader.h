#pragma once
// OpenCode's SQLite database: every "step-finish" part of an assistant
// message is one usage event. The whole database is one source file.

#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/event_pack.h"
#include "tallyglow/model/types.h"

namespace collect {

// Reads the database read-only (its write-ahead log included) and never
// keeps it open beyond the call. Under the reference parse every part is
// read and decoded: the same events, for testing the shortcut.
base::Result<std::vector<model::UsageEvent>> parseOpenCodeDB(const std::string& path);

// The same held compactly, as they wait to be stored.
base::Result<EventPack> readOpenCodeDB(const std::string& path);

}  // namespace collect
