#include "base/files.h"
#include "base/quote.h"
#include "tallyglow/schedule/scheduler.h"

namespace schedule {

base::Result<std::unique_ptr<Scheduler>> makeScheduler() {
  auto home = base::homeDir();
  if (!home) return base::wrapFail("resolve home dir", home.error());
  std::string chosen = base::trimmedEnv("TALLYGLOW_SCHEDULER");
  if (chosen.empty()) {
#ifdef __APPLE__
    chosen = "launchd";
#else
    chosen = "systemd";
#endif
  }
  if (chosen == "launchd") return makeLaunchdScheduler(*home);
  if (chosen == "systemd") return makeSystemdScheduler(*home);
  return base::failf("unsupported scheduler {} in TALLYGLOW_SCHEDULER: use launchd or systemd", base::quote(chosen));
}

}  // namespace schedule
