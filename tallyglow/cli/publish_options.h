#pragma once
// What the publishing commands (generate, sync, run daily, schedule
// install) share of their options: the check of --days (one entry per day is
// built in memory, so the window is limited to a century) and the help of
// --machine and --rename-machine (the name itself is chosen with the store,
// see publish/machine_name.h).

#include <cstdint>
#include <string>

#include "base/error.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/publish/generate.h"

namespace cli {

inline constexpr int64_t kMaxWindowDays = 36600;

inline base::Status checkWindowDays(int64_t days) {
  if (days < 1) return base::fail("--days must be positive");
  if (days > kMaxWindowDays) return base::failf("--days must be at most {}", kMaxWindowDays);
  return {};
}

inline constexpr const char* kMachineHelp =
    "this machine's name in the repository, published (default: the name this store published under, else the "
    "host name)";
inline constexpr const char* kPageHelp =
    "write index.html, a page to explore the figures in a browser; a page of your own there is an error "
    "(default: written unless the folder has a page of your own; --page=false: never)";

// Not given: the page where no page of the user's is in the way; given: the
// page or an error; false: no page.
inline publish::PageMode pageModeOf(const FlagSet& flags, bool page) {
  if (!flags.given("page")) return publish::PageMode::automatic;
  return page ? publish::PageMode::always : publish::PageMode::never;
}

inline constexpr const char* kRenameMachineHelp = "publish under the new --machine name from now on, moving the old file";

}  // namespace cli
