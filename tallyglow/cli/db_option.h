#pragma once
// The --db option every command that reads or writes the store has. Its
// default lies under the home folder, which is looked up only when --db is
// not given: a command told where the store is works without HOME.
//
//   auto defaultDB = store::defaultDBPath();
//   addDBOption(flags, &path, defaultDB);
//   ... flags.parse(args) ...
//   if (auto known = checkDBOption(flags, defaultDB); !known) return known;

#include <string>

#include "base/error.h"
#include "tallyglow/cli/flag_set.h"

namespace cli {

inline void addDBOption(FlagSet& flags, std::string* target, const base::Result<std::string>& defaultDB) {
  flags.addString("db", target, defaultDB.value_or(""), "sqlite database path");
}

// The default's error when it is needed and could not be found.
inline base::Status checkDBOption(const FlagSet& flags, const base::Result<std::string>& defaultDB) {
  if (flags.given("db") || defaultDB) return {};
  return base::fail(defaultDB.error());
}

}  // namespace cli
