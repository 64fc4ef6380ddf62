#include "tallyglow/doctor/checks.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/files.h"
#include "tallyglow/collect/scan/assistants.h"
#include "tallyglow/model/types.h"
#include "tallyglow/schedule/schedule_options.h"
#include "tallyglow/schedule/scheduler.h"
#include "tallyglow/store/store.h"

namespace doctor {
namespace {

std::string count(int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

bool exists(const std::string& path) {
  auto found = base::pathExists(path);
  return found && *found;
}

// A root as found, and where it really lies when it is (or passes through) a link.
std::string whereItLies(const std::string& root) {
  std::error_code error;
  const auto real = std::filesystem::canonical(root, error);
  if (error || real.string() == base::cleanPath(root)) return root;
  return fmt::format("{} (a link to {})", root, real.string());
}

Check rootsCheck(const std::string& provider, const std::vector<std::string>& roots) {
  std::vector<std::string> found, missing;
  for (const std::string& root : roots) {
    if (exists(root)) {
      found.push_back(whereItLies(root));
    } else {
      missing.push_back(root);
    }
  }
  std::string detail;
  if (!found.empty()) detail = fmt::format("found {}", fmt::join(found, ", "));
  if (!missing.empty()) {
    detail += fmt::format("{}not found {}", detail.empty() ? "" : "; ", fmt::join(missing, ", "));
  }
  if (found.empty()) detail += " (nothing to collect there)";
  return Check{provider + " data", Status::ok, detail};
}

// Events of the provider split into those of files still there and those
// kept from files that are gone.
Check eventsCheck(store::Store& db, const std::string& provider, int64_t filesFound) {
  auto sources = db.sourcesOf(provider);
  if (!sources) return Check{provider + " events", Status::fail, sources.error().message()};
  int64_t live = 0, kept = 0, keptFiles = 0;
  for (const auto& source : *sources) {
    if (exists(source.Path)) {
      live += source.Events;
    } else {
      kept += source.Events;
      keptFiles += source.Events > 0 ? 1 : 0;
    }
  }
  return Check{provider + " events", Status::ok,
               fmt::format("{} found, {} stored: {} from files found, {} kept from {} no longer found",
                           count(filesFound, "file", "files"), count(live + kept, "event", "events"), live,
                           kept, count(keptFiles, "file", "files"))};
}

// Lines passed over for their size, named with their file.
std::optional<Check> skippedLinesCheck(store::Store& db, const std::string& provider) {
  auto lines = db.skippedLinesOf(provider);
  if (!lines) return Check{provider + " lines", Status::fail, lines.error().message()};
  if (lines->empty()) return std::nullopt;
  std::vector<std::string> named;
  for (const auto& [path, line] : *lines) {
    named.push_back(fmt::format("{} line {} ({})", path, line.Line, fmt::format("{:.1f} MB", double(line.Bytes) / 1e6)));
  }
  return Check{provider + " lines", Status::warn,
               fmt::format("{} too long to hold usage, passed over: {}", count(int64_t(lines->size()), "line", "lines"),
                           fmt::join(named, ", "))};
}

std::string megabytes(int64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1e6); }

std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

std::vector<Check> scheduleChecks() {
  std::vector<Check> checks;
  auto scheduler = schedule::makeScheduler();
  if (!scheduler) return {Check{"schedule", Status::fail, scheduler.error().message()}};
  auto status = (*scheduler)->status();
  if (!status) return {Check{"schedule", Status::fail, status.error().message()}};
  if (!*status) return {Check{"schedule", Status::ok, "not installed (run \"tallyglow schedule install\" to sync daily)"}};
  checks.push_back(Check{"schedule", (*status)->loaded ? Status::ok : Status::warn,
                         fmt::format("installed as {}, {}", (*status)->path,
                                     (*status)->loaded ? "active" : "not active")});
  auto logs = schedule::scheduleLogDir();
  if (!logs) return checks;
  const std::string out = lastLine(base::joinPath({*logs, schedule::stdoutLogName()}));
  const std::string err = lastLine(base::joinPath({*logs, schedule::stderrLogName()}));
  if (out.empty() && err.empty()) {
    checks.push_back(Check{"schedule log", Status::ok, "no run logged yet"});
  } else {
    const bool failed = err.starts_with("error:");
    checks.push_back(Check{"schedule log", failed ? Status::warn : Status::ok,
                           fmt::format("last output: {}{}", out.empty() ? "(none)" : out,
                                       err.empty() ? "" : "; last error output: " + err)});
  }
  return checks;
}

}  // namespace

const char* statusWord(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::warn: return "warn";
    case Status::fail: return "fail";
  }
  return "fail";
}

std::vector<Check> runChecks(const std::string& dbPath, const std::optional<std::string>& legacyDBPath) {
  std::vector<Check> checks;
  std::optional<store::Store> db;
  if (!exists(dbPath)) {
    checks.push_back(Check{"database", Status::fail, fmt::format("{} does not exist; run \"tallyglow collect\" first", dbPath)});
  } else if (auto opened = store::Store::open(dbPath, store::Store::Access::read, legacyDBPath); !opened) {
    checks.push_back(Check{"database", Status::fail, fmt::format("{}: {}", dbPath, opened.error().message())});
  } else {
    db.emplace(std::move(*opened));
  }

  const auto env = collect::Environment::ofProcess();
  for (const collect::Assistant* assistant : collect::assistants()) {
    const std::string& name = assistant->Name;
    auto places = assistant->locate(env);
    if (!places) {
      checks.push_back(Check{name + " data", Status::fail, places.error().message()});
      continue;
    }
    checks.push_back(rootsCheck(name, *places));
    if (db) {
      checks.push_back(eventsCheck(*db, name, assistant->countSources(*places)));
      if (auto skipped = skippedLinesCheck(*db, name)) checks.push_back(std::move(*skipped));
      if (auto failure = db->lastFailure(name); !failure || !failure->empty()) {
        checks.push_back(Check{name + " collect", Status::fail,
                               failure ? "last collect failed: " + *failure : failure.error().message()});
      }
    }
    if (assistant->ownChecks != nullptr) {
      for (Check& check : assistant->ownChecks(env, *places)) checks.push_back(std::move(check));
    }
  }

  if (db) {
    auto facts = db->databaseFacts();
    auto size = base::statPath(dbPath);
    if (!facts) {
      checks.push_back(Check{"database", Status::fail, facts.error().message()});
    } else {
      const bool healthy = facts->Integrity == "ok";
      checks.push_back(Check{
          "database", healthy ? Status::ok : Status::fail,
          fmt::format("{}, {}, schema version {}, integrity {}, {}", dbPath, megabytes(size ? size->sizeBytes : 0),
                      facts->SchemaVersion, facts->Integrity,
                      facts->FirstDay.empty() ? "no events yet"
                                              : fmt::format("days {} to {}", facts->FirstDay, facts->LastDay))});
      if (facts->Unconverted > 0) {
        checks.push_back(Check{"database conversion", Status::warn,
                               fmt::format("{} of an older layout had no readable day or no known assistant and "
                                           "were left out",
                                           count(facts->Unconverted, "event", "events"))});
      }
    }
    db->close();
  }
  for (Check& check : scheduleChecks()) checks.push_back(std::move(check));
  return checks;
}

}  // namespace doctor
