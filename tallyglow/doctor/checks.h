#pragma once
// The checks of `tallyglow doctor`: what is collected from where, what is
// kept, whether Claude Code will delete transcripts, the database's health
// and the schedule. Each check is one line in plain words.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/model/check.h"

namespace doctor {

using Status = model::CheckLevel;
using Check = model::Check;

// Runs every check against the database at dbPath (opened, never created:
// a missing database is a failed check) and this user's environment.
std::vector<Check> runChecks(const std::string& dbPath, const std::optional<std::string>& legacyDBPath = std::nullopt);

const char* statusWord(Status status);

}  // namespace doctor
