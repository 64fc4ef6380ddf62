#include "tallyglow/publish/machine_name.h"

#include <random>

#include <fmt/format.h>

#include "base/quote.h"
#include "tallyglow/export/machines.h"
#include "tallyglow/store/store.h"

namespace publish {
namespace {

constexpr const char* kMachineKey = "machine_name";
constexpr const char* kStoreIDKey = "store_id";

std::string randomID() {
  std::random_device device;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", device(), device(), device(), device());
}

}  // namespace

base::Result<MachineChoice> chooseMachine(const std::string& dbPath, const std::string& given, bool rename) {
  if (!given.empty()) {
    if (auto valid = exporter::checkMachineName(given); !valid) return base::fail(valid.error());
  }
  if (rename && given.empty()) return base::fail("--rename-machine needs the new name in --machine");
  auto store = store::Store::open(dbPath);
  if (!store) return base::fail(store.error());
  auto recorded = store->meta(kMachineKey);
  auto id = store->meta(kStoreIDKey);
  if (!recorded || !id) return base::fail((!recorded ? recorded : id).error());
  if (id->empty()) {
    *id = randomID();
    if (auto kept = store->setMeta(kStoreIDKey, *id); !kept) return base::fail(kept.error());
  }
  store->close();

  MachineChoice choice{.Name = given, .Previous = {}, .StoreID = *id};
  if (!recorded->empty() && !given.empty() && *recorded != given) {
    if (!rename) {
      return base::failf(
          "this store publishes as {}; publishing it as {} too would count its usage twice. "
          "Run once with --machine {} --rename-machine to move it (machines/{}.json becomes machines/{}.json), "
          "or leave out --machine",
          base::quote(*recorded), base::quote(given), given, *recorded, given);
    }
    choice.Previous = *recorded;
  }
  if (choice.Name.empty()) choice.Name = *recorded;
  if (choice.Name.empty()) {
    auto host = exporter::defaultMachineName();
    if (!host) return base::fail(host.error());
    choice.Name = *host;
  }
  return choice;
}

base::Status recordMachine(const std::string& dbPath, const MachineChoice& choice) {
  auto store = store::Store::open(dbPath);
  if (!store) return base::fail(store.error());
  auto kept = store->setMeta(kMachineKey, choice.Name);
  store->close();
  return kept;
}

}  // namespace publish
