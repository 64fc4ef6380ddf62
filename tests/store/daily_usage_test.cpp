#include <gtest/gtest.h>

#include <array>
#include <map>

#include "base/saturating.h"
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

namespace {

// Every shape of query, read from the day sums and from the events, as one
// text of sums per key (a window read a month at a time may give a
// project's sums in several rows).
std::string sumsOf(store::Store& store, bool fromEvents) {
  std::string text;
  for (int shape = 0; shape < 4; ++shape) {
    store::UsageQuery query{.SinceDay = "2024-01-01", .UntilDay = "2026-12-31", .ByModel = shape >= 1,
                            .ByProject = shape == 3,
                            .PromptLimits = shape >= 2 ? std::vector<store::PromptLimit>{{"big", 200000}}
                                                       : std::vector<store::PromptLimit>{},
                            .FromEvents = fromEvents};
    auto rows = store.usage(query);
    if (!rows) return "error: " + rows.error().message();
    std::map<std::string, std::array<int64_t, 5>> sums;
    for (const store::UsageRow& row : *rows) {
      const model::DailyUsageRow& u = row.Usage;
      auto& sum = sums[fmt::format("{}|{}|{}|{}|{}|{}", shape, u.Day, row.Project, u.Provider, u.Model,
                                   row.LongPrompt)];
      for (auto [i, value] : {std::pair{0, u.InputTokens}, {1, u.CacheReadTokens}, {2, u.CacheWriteTokens},
                              {3, u.OutputTokens}, {4, u.TotalTokens}}) {
        sum[i] = base::saturatingAdd(sum[i], value);
      }
    }
    for (const auto& [key, sum] : sums) {
      text += fmt::format("{} {} {} {} {} {}\n", key, sum[0], sum[1], sum[2], sum[3], sum[4]);
    }
  }
  return text;
}

model::UsageEvent sized(const std::string& id, const std::string& file, const std::string& day, int64_t input,
                        int64_t output, const std::string& project, const std::string& modelName = "big") {
  auto event = makeEvent(id, "claude", file, day, input);
  event.CacheReadTokens = input / 2;
  event.OutputTokens = output;
  event.TotalTokens = input + input / 2 + output;
  event.Project = project;
  event.Model = modelName;
  return event;
}

// The store keeps its day sums through every kind of write: files read
// again, copies of one reply in two files, a file's events removed, the
// better copy taking over, forget with and without --before.
TEST(DaySums, AlwaysEqualTheEventsTheyAdd) {
  testing_support::TempHome home;
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  const auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::string fromSums = sumsOf(*store, false);
    EXPECT_EQ(fromSums, sumsOf(*store, true));
    EXPECT_EQ(fromSums.find("error"), std::string::npos) << fromSums;
  };
  ASSERT_TRUE(testing_support::replaceFileEvents(
      *store, "claude", "/a", 1, base::Instant{},
      {sized("r1", "/a", "2025-01-02", 150000, 10, "/p"), sized("r2", "/a", "2025-01-02", 100, 5, "/p"),
       sized("r3", "/a", "2025-03-02", 10, 1, "", "small"), sized("r4", "/a", "2025-05-09", 7, 7, "/q")}));
  same("first read");
  // r1 again, more complete, in another file of another project.
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/b", 1, base::Instant{},
                                                 {sized("r1", "/b", "2025-01-02", 150000, 99, "/other")}));
  same("a better copy in another file");
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/b", 2, base::Instant{}, {}));
  same("that file emptied: the first copy counts again");
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/a", 2, base::Instant{},
                                                 {sized("r2", "/a", "2025-01-02", 100, 6, "/p"),
                                                  sized("r3", "/a", "2025-03-02", 10, 1, "", "small"),
                                                  sized("r4", "/a", "2025-05-09", 7, 8, "/q")}));
  same("a file read again");
  ASSERT_TRUE(store->forget("claude", "2025-02-01"));
  same("forget before a day");
  {
    // The reports do read the sums: a sum changed behind the store shows.
    auto db = sqlite::Database::open(home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("UPDATE day_sums SET total_tokens = total_tokens + 1"));
    EXPECT_NE(sumsOf(*store, false), sumsOf(*store, true));
    ASSERT_TRUE(db->exec("UPDATE day_sums SET total_tokens = total_tokens - 1"));
  }
  ASSERT_TRUE(store->forget("claude", std::nullopt));
  same("forget all");
  EXPECT_EQ(sumsOf(*store, false), "");
}

// Sums beyond 64 bits stop at the largest number in every report, whether
// the day sums overflowed or not.
TEST(DaySums, AnOverflowedSumIsReadFromTheEvents) {
  testing_support::TempHome home;
  auto store = store::Store::open(home / "t.db");
  ASSERT_TRUE(store);
  std::vector<model::UsageEvent> events;
  for (int i = 0; i < 10000; ++i) {
    events.push_back(sized(fmt::format("e{}", i), "/a", "2025-01-02", model::kMaxTokenCount, 0, "/p"));
  }
  ASSERT_TRUE(testing_support::replaceFileEvents(*store, "claude", "/a", 1, base::Instant{}, events));
  EXPECT_EQ(sumsOf(*store, false), sumsOf(*store, true));
  EXPECT_NE(sumsOf(*store, false).find(" 9223372036854775807\n"), std::string::npos);
}

}  // namespace
