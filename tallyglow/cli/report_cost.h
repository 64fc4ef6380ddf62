#pragma once
// Reports at list prices: which replies need long-context rates, what each
// row cost, and the rows of several models summed into one.
//
//   query.PromptLimits = promptLimits(table, store.modelNames());
//   auto rows = store.usage(query);              // per model and prompt size
//   std::set<std::string> unpriced;
//   priceRows(*rows, table, unpriced);
//   rows = sumModels(std::move(*rows), keepModels);

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tallyglow/pricing/price_table.h"
#include "tallyglow/store/store.h"

namespace cli {

// The long-prompt limit of each stored model whose prices have one.
std::vector<store::PromptLimit> promptLimits(const pricing::PriceTable& table,
                                             const std::vector<std::string>& modelNames);

// Sets each row's cost from its model's prices (the long-context ones for a
// row of long prompts). A model without a price leaves the cost unknown,
// and is added to `unpriced`, unless its row holds no tokens.
void priceRows(std::vector<store::UsageRow>& rows, const pricing::PriceTable& table, std::set<std::string>& unpriced);

// The query's rows; with prices, per model (and prompt size, where a
// stored model has long-context rates) with each row's cost set and the
// models without a price added to `unpriced`.
base::Result<std::vector<store::UsageRow>> pricedUsage(store::Store& store, store::UsageQuery query,
                                                       const std::optional<pricing::PriceTable>& prices,
                                                       std::set<std::string>& unpriced);

// One row per day (or project), provider and, with keepModels, model:
// counts summed with saturation, costs added (unknown when one is).
std::vector<store::UsageRow> sumModels(std::vector<store::UsageRow> rows, bool keepModels);

// "warning: no price for <models>; add them to ~/.tallyglow/prices.json",
// or "" when every model has a price.
std::string unpricedWarning(const std::set<std::string>& unpriced);

}  // namespace cli
