// doctor and forget: looking after the store rather than filling it.
#include "base/time.h"
#include "base/quote.h"
#include "tallyglow/cli/app.h"
#include "tallyglow/cli/collect_command.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/doctor/checks.h"
#include "tallyglow/export/json_text.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

std::string checksJSON(const std::vector<doctor::Check>& checks, bool healthy) {
  std::string text = fmt::format("{{\n  \"ok\": {},\n  \"checks\": [", healthy ? "true" : "false");
  for (size_t i = 0; i < checks.size(); ++i) {
    text += fmt::format("{}\n    {{\n      \"name\": {},\n      \"status\": \"{}\",\n      \"detail\": {}\n    }}",
                        i == 0 ? "" : ",", exporter::jsonString(checks[i].Name),
                        doctor::statusWord(checks[i].Level), exporter::jsonString(checks[i].Detail));
  }
  text += checks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

struct DoctorFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  std::string db;
  bool json = false;
};

void declareDoctorFlags(FlagSet& flags, DoctorFlags& values) {
  addDBOption(flags, &values.db, values.defaultDB);
  flags.addBool("json", &values.json, false, "emit JSON");
}

struct ForgetFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  std::string db;
  std::string provider;
  std::string before;
};

void declareForgetFlags(FlagSet& flags, ForgetFlags& values) {
  addDBOption(flags, &values.db, values.defaultDB);
  flags.addString("provider", &values.provider, "", "all|codex|claude|opencode (required)");
  flags.addString("before", &values.before, "", "forget only days before this YYYY-MM-DD date");
}

}  // namespace

std::vector<OptionInfo> doctorOptions() { return optionsDeclaredBy(declareDoctorFlags); }
std::vector<OptionInfo> forgetOptions() { return optionsDeclaredBy(declareForgetFlags); }

base::Status runDoctor(Args args, Console& console) {
  FlagSet flags("doctor", console.err);
  DoctorFlags values;
  declareDoctorFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return known;
  const bool json = values.json;
  const auto checks = doctor::runChecks(values.db, store::legacyDBPathIfAny());
  size_t problems = 0;
  for (const auto& check : checks) problems += check.Level == doctor::Status::ok ? 0 : 1;
  if (json) {
    console.out << checksJSON(checks, problems == 0);
  } else {
    for (const auto& check : checks) {
      console.out << fmt::format("{:<5} {}: {}\n", doctor::statusWord(check.Level), check.Name, check.Detail);
    }
  }
  console.out.flush();
  if (problems > 0) return base::failf("doctor found {} {}", problems, problems == 1 ? "problem" : "problems");
  return {};
}

base::Status runForget(Args args, Console& console) {
  FlagSet flags("forget", console.err);
  ForgetFlags values;
  declareForgetFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return known;
  const std::string& dbPath = values.db;
  const std::string& provider = values.provider;
  const std::string& before = values.before;
  if (provider.empty()) return base::fail("forget needs --provider (all|codex|claude|opencode)");
  auto providers = parseProviders(provider);
  if (!providers) return base::fail(providers.error());
  std::optional<std::string> beforeDay;
  // An empty value (an unset variable in a script) must not mean "forget
  // everything".
  if (flags.given("before")) {
    auto date = base::parseDayKey(before);
    if (!date) return base::failf("--before must be a date like 2025-01-31, not {}", base::quote(before));
    beforeDay = base::dayKey(*date);
  }
  auto store = store::Store::open(dbPath, store::Store::Access::readWrite, store::legacyDBPathIfAny());
  if (!store) return base::fail(store.error());
  const std::vector<std::string> names(providers->begin(), providers->end());
  auto dropped = store->forget(names, beforeDay);
  if (!dropped) return base::fail(dropped.error());
  for (size_t i = 0; i < names.size(); ++i) {
    console.out << fmt::format("{}: forgot {} {}\n", names[i], (*dropped)[i], (*dropped)[i] == 1 ? "event" : "events");
  }
  store->close();
  return {};
}

}  // namespace cli
