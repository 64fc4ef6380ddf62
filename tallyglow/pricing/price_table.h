#pragma once
// The price table: US dollars per million tokens for each model, at the
// providers' list prices, read at run time from the table shipped with the
// program and, over it, the user's own file of the same format.
//
//   auto table = pricing::PriceTable::load(pricing::priceFiles());
//   if (const pricing::PriceEntry* entry = table->find("us.anthropic.claude-sonnet-4-5-20250929-v1:0"))
//     cost = pricing::costOf(*entry, tokens);
//
// A file is a JSON object: "read" (the date its prices were read), and
// "models", an object of entries by model name, each with "input",
// "output", "cache_write" and "cache_read" (non-negative numbers), optional
// "long_context" ({"above_tokens", and the four rates}: the rates of a
// reply whose prompt is above that many tokens), optional "aliases" (other
// names of the model), "source" (the page the prices come from) and "read".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace pricing {

struct Rates {
  double Input = 0;
  double Output = 0;
  double CacheWrite = 0;
  double CacheRead = 0;
};

struct LongContext {
  int64_t AboveTokens = 0;
  Rates Prices;
};

struct PriceEntry {
  std::string Model;
  Rates Prices;
  std::optional<LongContext> Long;
  std::vector<std::string> Aliases;
  std::string Source;
  std::string Read;
  std::string Origin;  // the file it came from
};

// A file of prices to read, and whether it may be missing (the user's may).
struct PriceFile {
  std::string Path;
  bool Optional = false;
};

class PriceTable {
 public:
  // Reads the files in order; an entry of a later file replaces the entry
  // of the same model from an earlier one. A file that is there but not
  // valid is an error naming it and what is wrong.
  static base::Result<PriceTable> load(const std::vector<PriceFile>& files);
  static base::Result<PriceTable> parse(std::string_view text, const std::string& origin);

  // The entry of a model as an assistant wrote its name, or none.
  const PriceEntry* find(std::string_view modelName) const;

  // Every entry, in the order first read.
  const std::vector<PriceEntry>& entries() const { return m_entries; }
  // The "read" date of the shipped table (the first file).
  const std::string& read() const { return m_read; }

 private:
  void add(PriceEntry entry);

  std::vector<PriceEntry> m_entries;
  std::unordered_map<std::string, size_t> m_byKey;
  std::string m_read;
};

// The name a model is looked up by: lower case, without provider or proxy
// prefixes ("openrouter/anthropic/", Bedrock's "us.anthropic."), without a
// version or date suffix ("-v1:0", "@20250929", "-20250929", "-2025-08-07",
// "-latest"), a "-thinking" variant or a "[1m]" context mark.
std::string priceKey(std::string_view modelName);

// The shipped table (share/tallyglow/prices.json beside the program's own
// folder, else the installed data folder) and the user's file
// (~/.tallyglow/prices.json, when there is a home).
std::vector<PriceFile> priceFiles();

}  // namespace pricing
