#include "tallyglow/pricing/price_table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/quote.h"
#include "base/time.h"

#ifndef TALLYGLOW_DATADIR
#define TALLYGLOW_DATADIR "/usr/local/share"
#endif

namespace pricing {
namespace {

// A price file is small; anything larger is not one.
constexpr int64_t kMaxPriceFileBytes = 4 << 20;

bool endsWithDigits(std::string_view text, size_t count) {
  if (text.size() < count) return false;
  return std::all_of(text.end() - static_cast<std::ptrdiff_t>(count), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// One suffix taken off the end, or false when there is none left to take.
bool dropSuffix(std::string& name) {
  for (std::string_view mark : {"-thinking", "-latest"}) {
    if (name.ends_with(mark)) {
      name.resize(name.size() - mark.size());
      return true;
    }
  }
  if (const size_t at = name.find_first_of("@["); at != std::string::npos && at > 0) {
    name.resize(at);
    return true;
  }
  // Bedrock's "-v1:0" and a bare ":0".
  if (const size_t colon = name.rfind(':'); colon != std::string::npos && colon > 0 && endsWithDigits(name, name.size() - colon - 1) && colon + 1 < name.size()) {
    name.resize(colon);
    return true;
  }
  if (const size_t dash = name.rfind("-v"); dash != std::string::npos && dash + 2 < name.size() &&
                                            endsWithDigits(name, name.size() - dash - 2)) {
    name.resize(dash);
    return true;
  }
  // "-20250929" and "-2025-08-07".
  if (endsWithDigits(name, 8) && name.size() > 9 && name[name.size() - 9] == '-') {
    name.resize(name.size() - 9);
    return true;
  }
  if (name.size() > 11 && base::parseDayKey(std::string_view(name).substr(name.size() - 10)) &&
      name[name.size() - 11] == '-') {
    name.resize(name.size() - 11);
    return true;
  }
  return false;
}

base::Result<double> rate(simdjson::dom::object object, std::string_view key) {
  double value = 0;
  if (object[key].get_double().get(value) != simdjson::SUCCESS) return base::failf("{} is not a number", key);
  if (!std::isfinite(value) || value < 0) return base::failf("{} is not a price", key);
  return value;
}

base::Result<Rates> ratesOf(simdjson::dom::object object) {
  Rates rates;
  for (auto [key, field] : {std::pair{"input", &rates.Input}, std::pair{"output", &rates.Output},
                            std::pair{"cache_write", &rates.CacheWrite}, std::pair{"cache_read", &rates.CacheRead}}) {
    auto value = rate(object, key);
    if (!value) return base::fail(value.error());
    *field = *value;
  }
  return rates;
}

std::string textOf(simdjson::dom::object object, std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return "";
  return std::string(value);
}

base::Result<PriceEntry> entryOf(std::string_view model, simdjson::dom::element element, const std::string& origin) {
  simdjson::dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS) return base::fail("not an object");
  PriceEntry entry{.Model = std::string(model), .Prices = {}, .Long = std::nullopt, .Aliases = {},
                   .Source = textOf(object, "source"), .Read = textOf(object, "read"), .Origin = origin};
  auto prices = ratesOf(object);
  if (!prices) return base::fail(prices.error());
  entry.Prices = *prices;
  simdjson::dom::object longContext;
  if (object["long_context"].get_object().get(longContext) == simdjson::SUCCESS) {
    int64_t above = 0;
    if (longContext["above_tokens"].get_int64().get(above) != simdjson::SUCCESS || above < 1) {
      return base::fail("long_context.above_tokens is not a positive integer");
    }
    auto longPrices = ratesOf(longContext);
    if (!longPrices) return base::wrapFail("long_context", longPrices.error());
    entry.Long = LongContext{.AboveTokens = above, .Prices = *longPrices};
  }
  simdjson::dom::array aliases;
  if (object["aliases"].get_array().get(aliases) == simdjson::SUCCESS) {
    for (simdjson::dom::element alias : aliases) {
      std::string_view name;
      if (alias.get_string().get(name) != simdjson::SUCCESS) return base::fail("an alias is not a string");
      entry.Aliases.emplace_back(name);
    }
  }
  return entry;
}

}  // namespace

std::string priceKey(std::string_view modelName) {
  std::string name;
  for (char c : modelName) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  name.erase(0, name.find_first_not_of(" \t"));
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Bedrock's "us.anthropic.claude-…" (and any other region or vendor dot).
  if (const size_t vendor = name.rfind("anthropic."); vendor != std::string::npos) name.erase(0, vendor + 10);
  while (dropSuffix(name)) {
  }
  return name;
}

base::Result<PriceTable> PriceTable::parse(std::string_view text, const std::string& origin) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return base::fail("not valid JSON");
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return base::fail("not a JSON object");
  PriceTable table;
  table.m_read = textOf(object, "read");
  simdjson::dom::object models;
  if (object["models"].get_object().get(models) != simdjson::SUCCESS) return base::fail("models is not an object");
  for (auto [model, element] : models) {
    auto entry = entryOf(model, element, origin);
    if (!entry) return base::wrapFail(fmt::format("model {}", base::quote(model)), entry.error());
    table.add(std::move(*entry));
  }
  return table;
}

base::Result<PriceTable> PriceTable::load(const std::vector<PriceFile>& files) {
  PriceTable table;
  for (const PriceFile& file : files) {
    auto info = base::statPath(file.Path);
    if (!info && file.Optional && info.error().isNotFound()) continue;
    if (!info) return base::wrapFail("read prices", info.error());
    if (info->sizeBytes > kMaxPriceFileBytes) {
      return base::failf("read prices {}: larger than {} bytes", base::quote(file.Path), kMaxPriceFileBytes);
    }
    auto text = base::readFile(file.Path);
    if (!text) return base::wrapFail("read prices", text.error());
    auto parsed = parse(*text, file.Path);
    if (!parsed) return base::wrapFail(fmt::format("read prices {}", base::quote(file.Path)), parsed.error());
    if (table.m_read.empty()) table.m_read = parsed->m_read;
    for (PriceEntry& entry : parsed->m_entries) table.add(std::move(entry));
  }
  return table;
}

void PriceTable::add(PriceEntry entry) {
  std::vector<std::string> keys{priceKey(entry.Model)};
  for (const std::string& alias : entry.Aliases) keys.push_back(priceKey(alias));
  size_t index = m_entries.size();
  if (auto same = m_byKey.find(keys.front()); same != m_byKey.end() && m_entries[same->second].Model == entry.Model) {
    index = same->second;  // a later file's entry of the model replaces it in place
    m_entries[index] = std::move(entry);
  } else {
    m_entries.push_back(std::move(entry));
  }
  for (std::string& key : keys) m_byKey[std::move(key)] = index;
}

const PriceEntry* PriceTable::find(std::string_view modelName) const {
  const auto found = m_byKey.find(priceKey(modelName));
  return found == m_byKey.end() ? nullptr : &m_entries[found->second];
}

std::vector<PriceFile> priceFiles() {
  std::vector<PriceFile> files;
  std::string shipped = std::string(TALLYGLOW_DATADIR) + "/tallyglow/prices.json";
  if (auto self = base::executablePath()) {
    const std::string beside = base::joinPath({base::dirName(base::dirName(*self)), "share/tallyglow/prices.json"});
    if (auto there = base::pathExists(beside); there && *there) shipped = beside;
  }
  files.push_back(PriceFile{.Path = shipped, .Optional = false});
  if (auto home = base::homeDir()) {
    files.push_back(PriceFile{.Path = base::joinPath({*home, ".tallyglow/prices.json"}), .Optional = true});
  }
  return files;
}

}  // namespace pricing
