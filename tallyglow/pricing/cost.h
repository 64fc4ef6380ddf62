#pragma once
// What tokens cost at a model's prices.

#include <cstdint>

#include "tallyglow/pricing/price_table.h"

namespace pricing {

struct Tokens {
  int64_t Input = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
  int64_t Output = 0;
};

// The prompt a reply sent: what decides whether long-context rates apply.
inline int64_t promptTokens(const Tokens& tokens) { return tokens.Input + tokens.CacheRead + tokens.CacheWrite; }

// US dollars for the tokens at the rates.
double costAt(const Rates& rates, const Tokens& tokens);

// The rates of the entry for replies with or without a long prompt.
const Rates& ratesFor(const PriceEntry& entry, bool longPrompt);

}  // namespace pricing
