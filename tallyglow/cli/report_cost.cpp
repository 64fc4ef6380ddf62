#include "tallyglow/cli/report_cost.h"

#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/saturating.h"
#include "tallyglow/cli/report_periods.h"
#include "tallyglow/pricing/cost.h"

namespace cli {

std::vector<store::PromptLimit> promptLimits(const pricing::PriceTable& table,
                                             const std::vector<std::string>& modelNames) {
  std::vector<store::PromptLimit> limits;
  for (const std::string& name : modelNames) {
    const pricing::PriceEntry* entry = table.find(name);
    if (entry != nullptr && entry->Long) limits.push_back(store::PromptLimit{name, entry->Long->AboveTokens});
  }
  return limits;
}

void priceRows(std::vector<store::UsageRow>& rows, const pricing::PriceTable& table, std::set<std::string>& unpriced) {
  for (store::UsageRow& row : rows) {
    model::DailyUsageRow& usage = row.Usage;
    const pricing::Tokens tokens{.Input = usage.InputTokens, .CacheRead = usage.CacheReadTokens,
                                 .CacheWrite = usage.CacheWriteTokens, .Output = usage.OutputTokens};
    const pricing::PriceEntry* entry = table.find(usage.Model);
    if (entry != nullptr) {
      usage.CostUSD = pricing::costAt(pricing::ratesFor(*entry, row.LongPrompt), tokens);
    } else if (usage.TotalTokens == 0 && tokens.Input == 0 && tokens.Output == 0 && tokens.CacheRead == 0 &&
               tokens.CacheWrite == 0) {
      usage.CostUSD = 0.0;  // nothing to pay for, whatever the model
    } else {
      usage.CostUSD = std::nullopt;
      unpriced.insert(usage.Model);
    }
  }
}

base::Result<std::vector<store::UsageRow>> pricedUsage(store::Store& store, store::UsageQuery query,
                                                       const std::optional<pricing::PriceTable>& prices,
                                                       std::set<std::string>& unpriced) {
  if (prices) {
    auto names = store.modelNames();
    if (!names) return base::fail(names.error());
    query.ByModel = true;
    query.PromptLimits = promptLimits(*prices, *names);
  }
  auto rows = store.usage(query);
  if (!rows) return base::fail(rows.error());
  if (prices) priceRows(*rows, *prices, unpriced);
  return rows;
}

std::vector<store::UsageRow> sumModels(std::vector<store::UsageRow> rows, bool keepModels) {
  std::map<std::tuple<std::string, std::string, std::string, std::string>, store::UsageRow> sums;
  for (store::UsageRow& row : rows) {
    model::DailyUsageRow& usage = row.Usage;
    if (!keepModels) usage.Model.clear();
    auto [at, first] = sums.try_emplace({usage.Day, row.Project, usage.Provider, usage.Model}, row);
    if (first) {
      at->second.LongPrompt = false;
      continue;
    }
    model::DailyUsageRow& sum = at->second.Usage;
    sum.InputTokens = base::saturatingAdd(sum.InputTokens, usage.InputTokens);
    sum.CacheReadTokens = base::saturatingAdd(sum.CacheReadTokens, usage.CacheReadTokens);
    sum.CacheWriteTokens = base::saturatingAdd(sum.CacheWriteTokens, usage.CacheWriteTokens);
    sum.OutputTokens = base::saturatingAdd(sum.OutputTokens, usage.OutputTokens);
    sum.TotalTokens = base::saturatingAdd(sum.TotalTokens, usage.TotalTokens);
    sum.CostUSD = addCosts(sum.CostUSD, usage.CostUSD);
  }
  std::vector<store::UsageRow> out;
  out.reserve(sums.size());
  for (auto& [key, sum] : sums) out.push_back(std::move(sum));
  return out;
}

std::string unpricedWarning(const std::set<std::string>& unpriced) {
  if (unpriced.empty()) return "";
  std::string names;
  for (const std::string& name : unpriced) {
    names += (names.empty() ? "" : ", ") + base::quoteIfNeeded(name);
  }
  return fmt::format("warning: no price for {}; add them to ~/.tallyglow/prices.json\n", names);
}

}  // namespace cli
