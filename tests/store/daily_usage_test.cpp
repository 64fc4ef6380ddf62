#include <gtest/gtest.h>

#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::makeEvent;

std::string describe(const base::Result<std::vector<model::DailyUsageRow>>& rows) {
  if (!rows) return "error: " + rows.error().message();
  std::string text;
  for (const auto& r : *rows) {
    text += fmt::format("{} {} {} {} {} {} {}\n", r.Day, r.Provider, r.InputTokens, r.CacheReadTokens,
                        r.CacheWriteTokens, r.OutputTokens, r.TotalTokens);
  }
  return text;
}

TEST(DailyUsage, GroupsByDayAndProvider) {
  testing_support::TempHome home;
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  EXPECT_EQ(describe(store->dailyUsageSince("2000-01-01")), "");
  EXPECT_EQ(describe(store->dailyUsageForDay("2025-01-02")), "");

  auto a = makeEvent("a", "opencode", "/db", "2025-01-02", 10);
  a.CacheReadTokens = 1, a.CacheWriteTokens = 2, a.OutputTokens = 3;
  auto b = makeEvent("b", "opencode", "/db", "2025-01-02", 20);
  b.TotalTokens = 100;  // the stored total counts, not the sum of the parts
  auto zero = makeEvent("z", "opencode", "/db", "2025-01-03", 0);
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "opencode", "/db", 1, base::Instant{}, {a, b, zero}));
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/c", 1, base::Instant{},
                                       {makeEvent("c", "claude", "/c", "2025-01-02", 7),
                                        makeEvent("old", "claude", "/c", "2025-01-01", 9),
                                        makeEvent("future", "claude", "/c", "2099-01-01", 1)}));
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "codex", "/x", 1, base::Instant{},
                                       {makeEvent("x", "codex", "/x", "2025-01-02", 5)}));

  EXPECT_EQ(describe(store->dailyUsageSince("2025-01-02")),
            "2025-01-02 claude 7 0 0 0 7\n"
            "2025-01-02 codex 5 0 0 0 5\n"
            "2025-01-02 opencode 30 1 2 3 110\n"
            "2025-01-03 opencode 0 0 0 0 0\n"
            "2099-01-01 claude 1 0 0 0 1\n");
  EXPECT_EQ(describe(store->dailyUsageForDay("2025-01-02")),
            "2025-01-02 claude 7 0 0 0 7\n"
            "2025-01-02 codex 5 0 0 0 5\n"
            "2025-01-02 opencode 30 1 2 3 110\n");
}

}  // namespace
