#pragma once
// The checks of `tallyglow doctor`: what is collected from where, what is
// kept, whether Claude Code will delete transcripts, the database's health
// and the schedule. Each check is one line in plain words.

#include <string>
#include <vector>

#include "base/error.h"

namespace doctor {

enum class Status { ok, warn, fail };

struct Check {
  std::string Name;    // "claude files"
  Status Level = Status::ok;
  std::string Detail;  // plain words, one line
};

// Runs every check against the database at dbPath (opened, never created:
// a missing database is a failed check) and this user's environment.
std::vector<Check> runChecks(const std::string& dbPath);

const char* statusWord(Status status);

}  // namespace doctor
