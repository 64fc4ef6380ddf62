#include "tallyglow/pricing/cost.h"

namespace pricing {

double costAt(const Rates& rates, const Tokens& tokens) {
  const double microDollars = static_cast<double>(tokens.Input) * rates.Input +
                              static_cast<double>(tokens.CacheRead) * rates.CacheRead +
                              static_cast<double>(tokens.CacheWrite) * rates.CacheWrite +
                              static_cast<double>(tokens.Output) * rates.Output;
  return microDollars / 1'000'000.0;
}

const Rates& ratesFor(const PriceEntry& entry, bool longPrompt) {
  return longPrompt && entry.Long ? entry.Long->Prices : entry.Prices;
}

}  // namespace pricing
