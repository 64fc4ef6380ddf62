#pragma once
// The name a store publishes its figures under, kept in the store itself so
// that every later run (the tray app's sync, the scheduled job, a run by
// hand without --machine) uses it: one machine under two names would count
// its usage twice. Each store also has a random id, written into its machine
// file, so that two machines that chose the same name are told apart
// instead of overwriting each other.

#include <string>

#include "base/error.h"

namespace publish {

struct MachineChoice {
  std::string Name;      // what to publish as
  std::string Previous;  // the name published under before, on a rename; empty otherwise
  std::string StoreID;
};

// given: --machine (empty when not given); rename: --rename-machine. The
// store's name when it has one; a different given name is refused unless
// renaming. A store without a name takes the given one or the host's.
base::Result<MachineChoice> chooseMachine(const std::string& dbPath, const std::string& given, bool rename);

// Keeps the choice in the store once its files are written.
base::Status recordMachine(const std::string& dbPath, const MachineChoice& choice);

}  // namespace publish
