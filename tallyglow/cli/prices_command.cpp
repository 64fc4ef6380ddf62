// prices: the price table in force, and the stored models it has no price for.
#include "tallyglow/cli/app.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.h"
#include "tallyglow/cli/db_option.h"
#include "tallyglow/cli/flag_set.h"
#include "tallyglow/cli/subcommand.h"
#include "tallyglow/pricing/price_table.h"
#include "tallyglow/store/store.h"

namespace cli {
namespace {

struct PricesFlags {
  base::Result<std::string> defaultDB = store::defaultDBPath();
  std::string db;
  bool check = false;
};

void declarePricesFlags(FlagSet& flags, PricesFlags& values) {
  addDBOption(flags, &values.db, values.defaultDB);
  flags.addBool("check", &values.check, false, "list the stored models that have no price");
}

std::string rate(double value) { return fmt::format("{:.3f}", value); }

std::string longContextText(const pricing::PriceEntry& entry) {
  if (!entry.Long) return "-";
  const pricing::Rates& r = entry.Long->Prices;
  return fmt::format(">{}: {}/{}/{}/{}", entry.Long->AboveTokens, rate(r.Input), rate(r.Output), rate(r.CacheWrite),
                     rate(r.CacheRead));
}

std::string tableText(const pricing::PriceTable& table, const std::vector<pricing::PriceFile>& files) {
  std::string text = fmt::format("prices of {} from {}", table.read().empty() ? "an unknown date" : table.read(),
                                 base::quote(files.front().Path));
  text += "; US dollars per million tokens (long context: input/output/cache write/cache read)\n";
  size_t width = std::string_view("MODEL").size();
  for (const pricing::PriceEntry& entry : table.entries()) width = std::max(width, entry.Model.size());
  text += fmt::format("{:<{}} {:>9} {:>9} {:>9} {:>9}  {:<40} {}\n", "MODEL", width, "INPUT", "OUTPUT", "CACHE_WR",
                      "CACHE_RD", "LONG_CONTEXT", "SOURCE");
  for (const pricing::PriceEntry& entry : table.entries()) {
    std::string source = entry.Read.empty() ? entry.Source : entry.Read + " " + entry.Source;
    if (entry.Origin != files.front().Path) source = base::quote(entry.Origin) + (source.empty() ? "" : " " + source);
    text += fmt::format("{:<{}} {:>9} {:>9} {:>9} {:>9}  {:<40} {}\n", entry.Model, width, rate(entry.Prices.Input),
                        rate(entry.Prices.Output), rate(entry.Prices.CacheWrite), rate(entry.Prices.CacheRead),
                        longContextText(entry), source);
  }
  return text;
}

base::Status checkStore(Console& console, const pricing::PriceTable& table, const std::string& dbPath) {
  auto store = store::Store::open(dbPath, store::Store::Access::read, store::legacyDBPathIfAny());
  if (!store) return base::fail(store.error());
  auto names = store->modelNames(store::Store::ModelNames::inUse);
  store->close();
  if (!names) return base::fail(names.error());
  std::vector<std::string> unpriced;
  for (const std::string& name : *names) {
    if (table.find(name) == nullptr) unpriced.push_back(name);
  }
  if (unpriced.empty()) {
    console.out << "every model in the store has a price\n";
    return {};
  }
  console.out << "models in the store without a price (add them to ~/.tallyglow/prices.json):\n";
  for (const std::string& name : unpriced) {
    console.out << "  " << base::quoteIfNeeded(name) << "\n";
  }
  return {};
}

}  // namespace

std::vector<OptionInfo> pricesOptions() { return optionsDeclaredBy(declarePricesFlags); }

base::Status runPrices(Args args, Console& console) {
  FlagSet flags("prices", console.err);
  PricesFlags values;
  declarePricesFlags(flags, values);
  if (auto parsed = flags.parse(args); !parsed) return parsed;
  const std::vector<pricing::PriceFile> files = pricing::priceFiles();
  auto table = pricing::PriceTable::load(files);
  if (!table) return base::fail(table.error());
  if (!values.check) {
    console.out << tableText(*table, files);
    return {};
  }
  if (auto known = checkDBOption(flags, values.defaultDB); !known) return known;
  return checkStore(console, *table, values.db);
}

}  // namespace cli
