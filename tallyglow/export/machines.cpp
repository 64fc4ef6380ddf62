#include "tallyglow/export/machines.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/quote.h"
#include "base/saturating.h"
#include "base/tree_files.h"

namespace exporter {
namespace {

constexpr const char* kMachinesDir = "machines";

constexpr size_t kMaxNameLength = 64;

bool allowedByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

base::Result<std::string_view> stringField(simdjson::dom::object object, std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return base::failf("{} is not a string", key);
  return value;
}

base::Result<int64_t> integerField(simdjson::dom::object object, std::string_view key) {
  int64_t value = 0;
  if (object[key].get_int64().get(value) != simdjson::SUCCESS) return base::failf("{} is not an integer", key);
  return value;
}

base::Result<DailySummary> parseRow(simdjson::dom::element element) {
  simdjson::dom::object row;
  if (element.get_object().get(row) != simdjson::SUCCESS) return base::fail("a row is not an object");
  DailySummary summary;
  auto day = stringField(row, "day");
  if (!day || !base::parseDayKey(*day)) return base::fail("a row's day is not a date");
  summary.Day = std::string(*day);
  auto total = integerField(row, "total_tokens");
  if (!total || *total < 0) return base::failf("the row of {} has no valid total_tokens", summary.Day);
  summary.TotalTokens = *total;
  simdjson::dom::object providers;
  if (row["providers"].get_object().get(providers) != simdjson::SUCCESS) {
    return base::failf("the row of {} has no providers object", summary.Day);
  }
  for (auto [key, value] : providers) {
    int64_t tokens = 0;
    if (value.get_int64().get(tokens) != simdjson::SUCCESS || tokens < 0) {
      return base::failf("the row of {} has an invalid count", summary.Day);
    }
    summary.Providers[std::string(key)] = tokens;
  }
  return summary;
}

}  // namespace

base::Result<std::string> defaultMachineName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return base::fail(base::Error::fromErrno(errno, "gethostname", ""));
  const std::string name = machineNameFromHost(host);
  if (auto valid = checkMachineName(name); !valid) {
    return base::failf("the host name {} gives no usable machine name; give one with --machine", base::quote(host));
  }
  return name;
}

std::string machineNameFromHost(std::string_view host) {
  std::string name(host.substr(0, host.find('.')));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!allowedByte(c)) c = '-';
  }
  return name;
}

base::Status checkMachineName(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxNameLength && name[0] != '.' && name[0] != '-' &&
                     std::all_of(name.begin(), name.end(), allowedByte);
  if (!valid) {
    return base::failf("invalid machine name {}: use 1 to {} of a-z 0-9 . _ -, not starting with . or -",
                       base::quote(name), kMaxNameLength);
  }
  return {};
}

base::Result<UsageExport> parseUsageJSON(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return base::fail("not valid JSON");
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return base::fail("not a JSON object");
  UsageExport document;
  auto generatedAt = stringField(object, "generated_at");
  auto timezone = stringField(object, "timezone");
  auto days = integerField(object, "days");
  for (const base::Error* error : {generatedAt ? nullptr : &generatedAt.error(), timezone ? nullptr : &timezone.error(),
                                   days ? nullptr : &days.error()}) {
    if (error != nullptr) return base::fail(*error);
  }
  document.GeneratedAt = std::string(*generatedAt);
  document.Timezone = std::string(*timezone);
  document.Days = *days;
  if (auto id = stringField(object, "store_id")) document.StoreID = std::string(*id);
  simdjson::dom::array rows;
  if (object["rows"].get_array().get(rows) != simdjson::SUCCESS) return base::fail("rows is not an array");
  std::unordered_set<std::string> seenDays;
  for (simdjson::dom::element element : rows) {
    auto row = parseRow(element);
    if (!row) return base::fail(row.error());
    // A day counted twice would be summed twice.
    if (!seenDays.insert(row->Day).second) return base::failf("the day {} appears more than once", row->Day);
    document.Rows.push_back(std::move(*row));
  }
  return document;
}

std::string machineFilePath(const std::string& outputDir, std::string_view name) {
  return base::joinPath({outputDir, kMachinesDir, std::string(name) + ".json"});
}

base::Result<std::vector<MachineUsage>> readMachineFiles(const std::string& root, const std::string& outputDir,
                                                         std::string_view except) {
  std::vector<MachineUsage> machines;
  const std::string dir = base::joinPath({outputDir, kMachinesDir});
  auto names = base::listInTree(root, dir);
  if (!names) return base::wrapFail("read machine files", names.error());
  for (const std::string& name : *names) {
    if (!name.ends_with(".json")) continue;
    const std::string machine = name.substr(0, name.size() - 5);
    if (machine == except) continue;
    const std::string relative = base::joinPath({dir, name});
    const std::string shown = base::quote(base::joinPath({root, relative}));
    auto text = base::readInTree(root, relative, kMaxMachineFileBytes);
    if (!text) return base::wrapFail(fmt::format("read machine file {}", shown), text.error());
    auto usage = parseUsageJSON(*text);
    if (!usage) return base::wrapFail(fmt::format("read machine file {}", shown), usage.error());
    machines.push_back(MachineUsage{machine, std::move(*usage)});
  }
  return machines;
}

UsageExport combineMachines(const UsageExport& own, const std::vector<MachineUsage>& others) {
  UsageExport combined = own;
  combined.StoreID.clear();  // the sum is no one store's
  if (others.empty()) return combined;
  std::unordered_map<std::string, size_t> dayIndex;
  for (size_t i = 0; i < combined.Rows.size(); ++i) dayIndex.emplace(combined.Rows[i].Day, i);
  for (const MachineUsage& machine : others) {
    for (const DailySummary& row : machine.Usage.Rows) {
      const auto found = dayIndex.find(row.Day);
      if (found == dayIndex.end()) continue;
      DailySummary& summary = combined.Rows[found->second];
      for (const auto& [provider, tokens] : row.Providers) {
        if (tokens == 0) continue;
        summary.Providers[provider] = base::saturatingAdd(summary.Providers[provider], tokens);
        summary.TotalTokens = base::saturatingAdd(summary.TotalTokens, tokens);
      }
    }
  }
  return combined;
}

}  // namespace exporter
