// The shipped price table, names as the assistants write them, and what
// tokens cost at each family's rates.
#include <gtest/gtest.h>

#include "tallyglow/pricing/cost.h"
#include "tallyglow/pricing/price_table.h"

namespace {

const pricing::PriceTable& shipped() {
  static const pricing::PriceTable table = [] {
    auto loaded = pricing::PriceTable::load({{TALLYGLOW_SOURCE_DIR "/tallyglow/pricing/prices.json", false}});
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return std::move(*loaded);
  }();
  return table;
}

TEST(PriceKey, FindsTheEntryOfEveryWayANameIsWritten) {
  struct Case {
    const char* written;
    const char* entry;  // nullptr: none
  } cases[] = {
      {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"},
      {"us.anthropic.claude-sonnet-4-5-20250929-v1:0", "claude-sonnet-4-5"},  // Bedrock
      {"claude-sonnet-4-5@20250929", "claude-sonnet-4-5"},                     // Vertex
      {"claude-sonnet-4-5[1m]", "claude-sonnet-4-5"},
      {"anthropic/claude-opus-4-5-thinking", "claude-opus-4-5"},               // proxy prefix, thinking variant
      {"openrouter/anthropic/claude-3-5-haiku-latest", "claude-3-5-haiku"},
      {"Claude-Opus-4-1-20250805", "claude-opus-4-1"},
      {"claude-opus-4-0", "claude-opus-4"},                                      // an alias
      {"gpt-5-2025-08-07", "gpt-5"},
      {"openai/gpt-5.1-codex-mini", "gpt-5.1-codex-mini"},
      {"o4-mini-2025-04-16", "o4-mini"},
      {"google/gemini-2.5-pro", "gemini-2.5-pro"},
      {"claude-sonnet-4-5-mystery", nullptr},  // no guessing from a prefix
      {"<synthetic>", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const pricing::PriceEntry* entry = shipped().find(c.written);
    if (c.entry == nullptr) {
      EXPECT_EQ(entry, nullptr) << entry->Model;
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->Model, c.entry);
    }
  }
}

// Hand-computed from the providers' pages: dollars per million tokens.
TEST(Cost, EachFamilyAtItsRatesIncludingCacheAndLongContext) {
  struct Case {
    const char* model;
    pricing::Tokens tokens;
    double dollars;
  } cases[] = {
      // 1000*3 + 100000*0.30 + 2000*3.75 + 500*15 micro-dollars
      {"claude-sonnet-4-5-20250929", {.Input = 1000, .CacheRead = 100000, .CacheWrite = 2000, .Output = 500}, 0.048},
      // a prompt of 210000 tokens: 150000*6 + 60000*0.60 + 1000*22.50
      {"claude-sonnet-4-5-20250929", {.Input = 150000, .CacheRead = 60000, .CacheWrite = 0, .Output = 1000}, 0.9585},
      // exactly at the limit is not above it
      {"claude-sonnet-4", {.Input = 200000, .CacheRead = 0, .CacheWrite = 0, .Output = 0}, 0.6},
      {"claude-opus-4-5", {.Input = 10, .CacheRead = 1000, .CacheWrite = 1000, .Output = 100}, 0.0093},
      {"claude-haiku-5-5", {.Input = 100001, .CacheRead = 0, .CacheWrite = 0, .Output = 1000}, 0.0525005},
      // OpenAI: cached input at its rate, no cache writes
      {"gpt-5-codex", {.Input = 600000, .CacheRead = 400000, .CacheWrite = 0, .Output = 20000}, 1.0},
      {"gpt-5.4", {.Input = 200000, .CacheRead = 100000, .CacheWrite = 0, .Output = 1000}, 1.0725},
      {"o3", {.Input = 1000000, .CacheRead = 0, .CacheWrite = 0, .Output = 1000000}, 10.0},
      {"gemini-2.5-pro", {.Input = 300000, .CacheRead = 0, .CacheWrite = 0, .Output = 10}, 0.75015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const pricing::PriceEntry* entry = shipped().find(c.model);
    ASSERT_NE(entry, nullptr);
    const bool longPrompt = entry->Long && pricing::promptTokens(c.tokens) > entry->Long->AboveTokens;
    EXPECT_NEAR(pricing::costAt(pricing::ratesFor(*entry, longPrompt), c.tokens), c.dollars, 1e-9);
  }
}

TEST(PriceTable, EveryShippedEntryNamesItsSourceAndDate) {
  EXPECT_FALSE(shipped().read().empty());
  EXPECT_GE(shipped().entries().size(), 40u);
  for (const pricing::PriceEntry& entry : shipped().entries()) {
    SCOPED_TRACE(entry.Model);
    EXPECT_TRUE(entry.Source.starts_with("https://")) << entry.Source;
    EXPECT_EQ(entry.Read.size(), 10u);
    EXPECT_EQ(shipped().find(entry.Model), &entry);
  }
}

TEST(PriceTable, AFileThatIsNotATableIsAnErrorNamingWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "not a JSON object"},
      {"{\"models\": []}", "models is not an object"},
      {R"({"models": {"m": {"input": 1, "output": 1, "cache_write": 1}}})", "model \"m\": cache_read is not a number"},
      {R"({"models": {"m": {"input": -1, "output": 1, "cache_write": 1, "cache_read": 1}}})",
       "model \"m\": input is not a price"},
      {R"({"models": {"m": {"input": 1, "output": 1, "cache_write": 1, "cache_read": 1, "long_context": {"above_tokens": 0}}}})",
       "model \"m\": long_context.above_tokens is not a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = pricing::PriceTable::parse(c.text, "f.json");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
