#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <map>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/digest.h"
#include "tallyglow/store/schema.h"
#include "tallyglow/database/sqlite.h"
#include "tallyglow/store/store.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using testing_support::makeEvent;
using testing_support::queryRows;

class FileStates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open(m_home / "t.db");
    ASSERT_TRUE(opened) << opened.error().message();
    m_store.emplace(std::move(*opened));
  }
  std::string rows(const std::string& sql) { return queryRows(m_home / "t.db", sql); }

  testing_support::TempHome m_home;
  std::optional<store::Store> m_store;
};

TEST(EventKey, FortyLowerCaseHexDigitsGiveTheirFirst64BitsAnyOtherTextIsHashedFirst) {
  const std::string hex = "0123456789abcdeffedcba987654321001234567";
  const auto hashed = [](const std::string& text) {
    uint64_t key = 0;
    const std::string digest = base::sha1Hex(text);
    std::from_chars(digest.data(), digest.data() + 16, key, 16);
    return static_cast<int64_t>(key);
  };
  struct Case {
    const char* name;
    std::string id;
    int64_t key;
  };
  const Case cases[] = {
      {"forty digits", hex, static_cast<int64_t>(0x0123456789abcdefULL)},
      {"the top bit set", "f" + hex.substr(1), static_cast<int64_t>(0xf123456789abcdefULL)},
      {"an upper-case digit", "0123456789ABCDEF" + hex.substr(16), hashed("0123456789ABCDEF" + hex.substr(16))},
      {"no digit past the sixteenth", hex.substr(0, 39) + "g", hashed(hex.substr(0, 39) + "g")},
      {"a byte above 127", hex.substr(0, 20) + "\xc3" + hex.substr(21), hashed(hex.substr(0, 20) + "\xc3" + hex.substr(21))},
      {"thirty-nine digits", hex.substr(0, 39), hashed(hex.substr(0, 39))},
      {"forty-one digits", hex + "0", hashed(hex + "0")},
      {"short text", "e1", hashed("e1")},
      {"empty", "", hashed("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store::eventKey(c.id), c.key);
  }
}

TEST_F(FileStates, UnknownFileIsNotFoundWithoutError) {
  auto state = m_store->fileState("claude", "/a.jsonl");
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
}

TEST_F(FileStates, ReplaceStoresEventsAndStateInStoredForm) {
  auto event = makeEvent("e1", "claude", "/a.jsonl", "2025-01-02", 10);
  event.EventTime = *base::parseRFC3339("2025-01-02T05:04:05.120+02:00");
  const base::Instant modTime{1700000000, 123999999, 0};
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 42, modTime, {event}));
  EXPECT_EQ(rows("SELECT provider, source_file, event_time, day, model, input_tokens, total_tokens "
                 "FROM usage_events"),
            "claude|/a.jsonl|2025-01-02T03:04:05Z|2025-01-02|m|10|10\n");
  EXPECT_EQ(rows("SELECT id = printf('%016x', " + std::to_string(store::eventKey("e1")) + ") FROM usage_events"), "1\n");
  auto state = m_store->fileState("claude", "/a.jsonl");
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->SizeBytes, 42);
  EXPECT_EQ((*state)->ModUnixMS, 1700000000123);  // sub-millisecond digits dropped

  // Replacing again leaves one copy; an empty list clears events but keeps the state.
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 42, modTime, {event}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "1\n");
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 50, base::Instant{5, 0, 0}, {}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "0\n");
  EXPECT_EQ(rows("SELECT size_bytes, mod_unix_ms FROM file_states"), "50|5000\n");
}

// The pass over stored sizes and times must answer every order of asking
// as a look-up of each path would: paths in byte order (where "a/x" sorts
// after "a-b" and bytes above 127 after all ASCII), runs of stored files
// between those asked for, paths out of order, asked twice, or not stored.
TEST_F(FileStates, SizesAndTimesAnswerAsALookUpOfEachPathWould) {
  std::map<std::string, std::pair<int64_t, int64_t>> stored;
  std::vector<std::string> names = {"/a", "/a-b", "/a/x", "/a/\xc3\xa9", "/a\xff", "/b", "/b/", "/z"};
  for (int i = 0; i < 200; ++i) names.push_back(fmt::format("/p/{:03}/{:08x}.jsonl", i % 7, i * 2654435761U));
  ASSERT_TRUE(m_store->beginGroup());
  for (size_t i = 0; i < names.size(); ++i) {
    const int64_t size = static_cast<int64_t>(i) + 1;
    const int64_t millis = 1700000000000 + static_cast<int64_t>(i) * 1000;
    auto replacement = m_store->beginFileReplacement("claude", names[i]);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->commit(size, base::fromUnixMillis(millis)));
    stored[names[i]] = {size, millis};
  }
  // The same path of another assistant is not this one's.
  auto other = m_store->beginFileReplacement("codex", "/a-c");
  ASSERT_TRUE(other && other->commit(7, base::Instant{}));
  ASSERT_TRUE(m_store->commitGroup());

  std::vector<std::string> inOrder;
  for (const auto& [path, _] : stored) inOrder.push_back(path);
  std::vector<std::string> sparse, mixed;
  for (size_t i = 0; i < inOrder.size(); i += 23) sparse.push_back(inOrder[i]);
  // Dense, then sparse, then dense again, with paths stored by no one between.
  for (size_t i = 0; i < inOrder.size(); i += (i < 40 || i > 150 ? 1 : 30)) {
    mixed.push_back(inOrder[i] + "0");
    mixed.push_back(inOrder[i]);
  }
  const std::vector<std::string> reversed(inOrder.rbegin(), inOrder.rend());
  const std::vector<std::string> odd = {"", "/", "/a-c", "/a/x", "/a/x", "/0", "/zz", "/b/", "/a", "/a/"};
  const std::pair<const char*, const std::vector<std::string>*> orders[] = {
      {"in order", &inOrder}, {"sparse", &sparse}, {"mixed", &mixed}, {"reversed", &reversed}, {"odd", &odd}};
  for (const auto& [name, asked] : orders) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(m_store->beginGroup());
    auto pass = m_store->sizesAndTimes("claude");
    ASSERT_TRUE(pass) << pass.error().message();
    for (const std::string& path : *asked) {
      SCOPED_TRACE(path);
      auto found = pass->find(path);
      ASSERT_TRUE(found) << found.error().message();
      const auto expected = stored.find(path);
      ASSERT_EQ(found->has_value(), expected != stored.end());
      if (expected == stored.end()) continue;
      EXPECT_EQ((*found)->SizeBytes, expected->second.first);
      EXPECT_EQ((*found)->ModUnixMS, expected->second.second);
    }
    ASSERT_TRUE(m_store->commitGroup());
  }
}

TEST_F(FileStates, FailedReplacementLeavesEverythingAsItWas) {
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 1, base::Instant{1, 0, 0},
                                         {makeEvent("old", "claude", "/a.jsonl", "2025-01-02", 3)}));
  {
    auto db = sqlite::Database::open(m_home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.total_tokens = 666 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto failed = testing_support::replaceFileEvents(*m_store, 
      "claude", "/a.jsonl", 2, base::Instant{2, 0, 0},
      {makeEvent("new", "claude", "/a.jsonl", "2025-01-02", 5), makeEvent("bad", "claude", "/a.jsonl", "2025-01-03", 666),
       makeEvent("late", "claude", "/a.jsonl", "2025-01-02", 7)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "insert usage event: refused");
  EXPECT_EQ(rows("SELECT day, total_tokens, source_file FROM usage_events"), "2025-01-02|3|/a.jsonl\n");
  EXPECT_EQ(rows("SELECT path, size_bytes FROM file_states ORDER BY path"), "/a.jsonl|1\n");
  // A model name whose insert was rolled back is inserted again next time.
  auto event = makeEvent("other", "claude", "/a.jsonl", "2025-01-02", 9);
  event.Model = "fresh";
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/b.jsonl", 1, base::Instant{}, {event}));
  EXPECT_EQ(rows("SELECT model FROM usage_events WHERE source_file = '/b.jsonl'"), "fresh\n");
}

TEST_F(FileStates, AReplacementDroppedWithoutACommitLeavesNoStaleModel) {
  // A file that vanished while it was read: its replacement is dropped, and
  // with it the insert of a model name the store had not seen.
  {
    auto replacement = m_store->beginFileReplacement("claude", "/gone.jsonl");
    ASSERT_TRUE(replacement);
    auto event = makeEvent("g", "claude", "/gone.jsonl", "2025-01-02", 5);
    event.Model = "brand-new";
    ASSERT_TRUE(replacement->add({event}));
  }
  auto event = makeEvent("h", "claude", "/here.jsonl", "2025-01-02", 7);
  event.Model = "brand-new";
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/here.jsonl", 1, base::Instant{}, {event}));
  EXPECT_EQ(rows("SELECT model, total_tokens FROM usage_events"), "brand-new|7\n");
}

TEST_F(FileStates, AReplacementLeftToItsGroupUndoesTheGroupWhenDropped) {
  using Undo = store::Store::Undo;
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/kept.jsonl", 1, base::Instant{1, 0, 0},
                                                 {makeEvent("k", "claude", "/kept.jsonl", "2025-01-02", 3)}));
  struct Case {
    const char* name;
    bool group;
    Undo undo;
    const char* before;  // a file stored before it, in the group when there is one
    bool beforeKept;
  };
  const Case cases[] = {
      {"its own savepoint in a group", true, Undo::file, "/own.jsonl", true},
      {"left to the group", true, Undo::group, "/group.jsonl", false},
      {"left to a group that is not there", false, Undo::group, "/none.jsonl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group) {
      ASSERT_TRUE(m_store->beginGroup());
    }
    const auto before = makeEvent(c.before, "claude", c.before, "2025-01-02", 5);
    ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", c.before, 1, base::Instant{1, 0, 0}, {before}));
    {
      auto replacement = m_store->beginFileReplacement("claude", "/kept.jsonl", c.undo);
      ASSERT_TRUE(replacement);
      ASSERT_TRUE(replacement->add({makeEvent("k2", "claude", "/kept.jsonl", "2025-01-02", 9)}));
    }  // dropped: it failed
    EXPECT_EQ(m_store->inGroup(), c.group && c.undo == Undo::file);
    ASSERT_TRUE(m_store->commitGroup());
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM usage_events WHERE source_file = '{}'", c.before)),
              c.beforeKept ? "1\n" : "0\n");
    EXPECT_EQ(rows("SELECT total_tokens, size_bytes FROM usage_events JOIN file_states ON path = source_file "
                   "WHERE path = '/kept.jsonl'"),
              "3|1\n");
  }
  // Committed, it is stored with the group.
  ASSERT_TRUE(m_store->beginGroup());
  {
    auto replacement = m_store->beginFileReplacement("claude", "/kept.jsonl", Undo::group);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->add({makeEvent("k2", "claude", "/kept.jsonl", "2025-01-02", 9)}));
    ASSERT_TRUE(replacement->commit(2, base::Instant{2, 0, 0}));
  }
  EXPECT_TRUE(m_store->inGroup());
  ASSERT_TRUE(m_store->commitGroup());
  EXPECT_EQ(rows("SELECT total_tokens, size_bytes FROM usage_events JOIN file_states ON path = source_file "
                 "WHERE path = '/kept.jsonl'"),
            "9|2\n");
}

TEST_F(FileStates, TheMostCompleteCopyOfAReplyCountsWhateverTheOrder) {
  // Copies of one reply in three files: a snapshot, the final reply, and a
  // tie with the final one on output and total that loses to the path
  // sorting first.
  struct Copy {
    std::string path;
    int64_t output;
    int64_t total;
  };
  const std::vector<Copy> copies = {{"/p/b.jsonl", 8, 108}, {"/p/c.jsonl", 221, 321}, {"/p/d.jsonl", 221, 321}};
  const auto event = [](const Copy& copy) {
    auto e = makeEvent("same-reply", "claude", copy.path, "2025-01-02", copy.total);
    e.OutputTokens = copy.output;
    e.InputTokens = copy.total - copy.output;
    return e;
  };
  std::vector<size_t> order = {0, 1, 2};
  do {
    ASSERT_TRUE(m_store->forget("claude", std::nullopt));
    for (size_t i : order) {
      ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", copies[i].path, 1, base::Instant{}, {event(copies[i])}));
    }
    EXPECT_EQ(rows("SELECT source_file, output_tokens FROM usage_events"), "/p/c.jsonl|221\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM copies"), "2\n");
  } while (std::next_permutation(order.begin(), order.end()));

  // The kept copy's file changes and no longer holds the reply: the best
  // remaining copy counts from the same collect on.
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/p/c.jsonl", 2, base::Instant{}, {}));
  EXPECT_EQ(rows("SELECT source_file, output_tokens FROM usage_events"), "/p/d.jsonl|221\n");
  // Then holds a lesser copy: the better one stays.
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/p/d.jsonl", 2, base::Instant{}, {event({"/p/d.jsonl", 9, 109})}));
  EXPECT_EQ(rows("SELECT source_file, output_tokens FROM usage_events"), "/p/d.jsonl|9\n");
  EXPECT_EQ(rows("SELECT s.path, c.output_tokens FROM copies AS c JOIN sources AS s ON s.id = c.source_id ORDER BY s.path"), "/p/b.jsonl|8\n");
  // ...as the reports say: one reply, counted once.
  auto day = m_store->dailyUsageForDay("2025-01-02");
  ASSERT_TRUE(day);
  ASSERT_EQ(day->size(), 1u);
  EXPECT_EQ((*day)[0].OutputTokens, 9);
  // The same reply twice in one batch of one file: the more complete copy
  // wins, and a later equal one replaces it.
  auto early = event({"/p/e.jsonl", 500, 600}), late = event({"/p/e.jsonl", 400, 700});
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/p/e.jsonl", 1, base::Instant{}, {early, late}));
  EXPECT_EQ(rows("SELECT source_file, output_tokens FROM usage_events"), "/p/e.jsonl|500\n");
  EXPECT_EQ(rows("SELECT s.path, c.output_tokens FROM copies AS c JOIN sources AS s ON s.id = c.source_id ORDER BY s.path"), "/p/b.jsonl|8\n/p/d.jsonl|9\n");
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/p/e.jsonl", 2, base::Instant{}, {}));
  EXPECT_EQ(rows("SELECT source_file, output_tokens FROM usage_events"), "/p/d.jsonl|9\n");
}

TEST_F(FileStates, EventsStoredManyAtATimeEndAsStoredOneByOne) {
  // Hundreds of events over few identities: replies held twice in one
  // batch, by both files, and already stored, with outputs up and down, so
  // that runs of events meet every kind of copy.
  std::mt19937 rng(5);
  std::vector<model::UsageEvent> a, b;
  for (int i = 0; i < 300; ++i) {
    for (auto* events : {&a, &b}) {
      if (rng() % 3 == 0) continue;
      auto event = makeEvent(fmt::format("r{}", rng() % 150), "claude", "", "2025-01-02", 1 + rng() % 5);
      event.OutputTokens = rng() % 4;
      event.TotalTokens += event.OutputTokens;
      event.Day = rng() % 2 == 0 ? "2025-01-02" : "2025-01-03";
      events->push_back(event);
    }
  }
  const auto store = [&](const std::string& name, size_t batch) {
    auto opened = store::Store::open(m_home / name);
    if (!opened) return std::string("open: ") + opened.error().message();
    for (const auto& [path, events] : {std::pair{"/a.jsonl", &a}, std::pair{"/b.jsonl", &b}, std::pair{"/a.jsonl", &a}}) {
      auto replacement = opened->beginFileReplacement("claude", path);
      if (!replacement) return replacement.error().message();
      for (size_t at = 0; at < events->size(); at += batch) {
        const std::vector<model::UsageEvent> part(events->begin() + static_cast<ptrdiff_t>(at),
                                                  events->begin() + static_cast<ptrdiff_t>(std::min(at + batch, events->size())));
        if (auto added = replacement->add(part); !added) return added.error().message();
      }
      if (auto done = replacement->commit(1, base::Instant{}); !done) return done.error().message();
    }
    opened->close();
    return queryRows(m_home / name,
                     "SELECT e.identity, s.path, e.day, e.output_tokens, e.total_tokens FROM events AS e "
                     "JOIN sources AS s ON s.id = e.source_id ORDER BY 1") +
           queryRows(m_home / name,
                     "SELECT c.identity, s.path, c.output_tokens, c.total_tokens FROM copies AS c "
                     "JOIN sources AS s ON s.id = c.source_id ORDER BY 1, 2") +
           queryRows(m_home / name, "SELECT day, events, total_tokens FROM day_sums ORDER BY 1");
  };
  const std::string oneByOne = store("one.db", 1);
  EXPECT_GT(std::count(oneByOne.begin(), oneByOne.end(), '\n'), 150);
  EXPECT_EQ(store("all.db", a.size() + b.size()), oneByOne);
  // Batches of 31 and 3 end in runs of every smaller size (16, 8, 4, 2, 1).
  for (size_t batch : {45, 31, 3}) EXPECT_EQ(store(fmt::format("some-{}.db", batch), batch), oneByOne) << batch;
}

TEST_F(FileStates, ForgottenDaysAreNotTakenAgain) {
  const auto event = [](const std::string& id, const std::string& day) {
    return makeEvent(id, "claude", "/a.jsonl", day, 10);
  };
  const std::vector<model::UsageEvent> events = {event("old", "2025-01-01"), event("new", "2025-01-03")};
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 1, base::Instant{}, events));
  auto dropped = m_store->forget("claude", "2025-01-02");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 1);
  // The file grew and is read again, here and from a store opened anew.
  ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, "claude", "/a.jsonl", 2, base::Instant{}, events));
  EXPECT_EQ(rows("SELECT day FROM usage_events"), "2025-01-03\n");
  m_store->close();
  auto reopened = store::Store::open(m_home / "t.db");
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(testing_support::replaceFileEvents(*reopened, "claude", "/a.jsonl", 3, base::Instant{}, events));
  EXPECT_EQ(rows("SELECT day FROM usage_events"), "2025-01-03\n");
  // An earlier date later does not move the mark back; other providers keep every day.
  ASSERT_TRUE(reopened->forget("claude", "2024-06-01"));
  ASSERT_TRUE(testing_support::replaceFileEvents(*reopened, "claude", "/a.jsonl", 4, base::Instant{}, events));
  EXPECT_EQ(rows("SELECT day FROM usage_events"), "2025-01-03\n");
  auto codex = event("old", "2025-01-01");
  codex.Provider = "codex";
  ASSERT_TRUE(testing_support::replaceFileEvents(*reopened, "codex", "/a.jsonl", 1, base::Instant{}, {codex}));
  EXPECT_EQ(rows("SELECT provider, day FROM usage_events ORDER BY day"), "codex|2025-01-01\nclaude|2025-01-03\n");
  m_store.reset();
}

// A collect under way holds the store open while another process forgets:
// what it reads next keeps the forgotten days out, in a group or alone.
TEST_F(FileStates, AForgetElsewhereHoldsForACollectAlreadyUnderWay) {
  const auto event = [](const std::string& id, const std::string& day) {
    return makeEvent(id, "claude", "/a.jsonl", day, 10);
  };
  const std::vector<model::UsageEvent> events = {event("old", "2025-01-01"), event("new", "2025-01-03")};
  auto collecting = store::Store::open(m_home / "t.db");
  ASSERT_TRUE(collecting) << collecting.error().message();
  ASSERT_TRUE(testing_support::replaceFileEvents(*collecting, "claude", "/a.jsonl", 1, base::Instant{}, events));
  ASSERT_TRUE(m_store->forget("claude", "2025-01-02"));
  ASSERT_TRUE(testing_support::replaceFileEvents(*collecting, "claude", "/a.jsonl", 2, base::Instant{}, events));
  EXPECT_EQ(rows("SELECT day FROM usage_events"), "2025-01-03\n");
  ASSERT_TRUE(m_store->forget("claude", "2025-01-04"));
  ASSERT_TRUE(collecting->beginGroup());
  auto replacement = collecting->beginFileReplacement("claude", "/a.jsonl", store::Store::Undo::group);
  ASSERT_TRUE(replacement) << replacement.error().message();
  ASSERT_TRUE(replacement->add(events));
  ASSERT_TRUE(replacement->commit(3, base::Instant{}));
  ASSERT_TRUE(collecting->commitGroup());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), "0\n");
  EXPECT_EQ(rows("SELECT SUM(events) FROM day_sums"), "NULL\n");
}

// What another process noted of a file's awaited parent is seen by a
// collect already under way: its next read of the file, which waits for
// none, takes the note back.
TEST_F(FileStates, AParentAwaitedElsewhereIsSeenByACollectUnderWay) {
  const auto storeAwaiting = [](store::Store& store, const std::optional<store::AwaitedParent>& awaited,
                                int64_t size) -> base::Status {
    auto replacement = store.beginFileReplacement("codex", "/fork.jsonl");
    if (!replacement) return base::fail(replacement.error());
    return replacement->commit(size, base::Instant{}, nullptr, &awaited);
  };
  auto other = store::Store::open(m_home / "t.db");
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE(storeAwaiting(*m_store, std::nullopt, 1));
  ASSERT_TRUE(storeAwaiting(*other, store::AwaitedParent{"parent-session", "/parent.jsonl|1:2|3|4"}, 2));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM awaited_parents"), "1\n");
  ASSERT_TRUE(storeAwaiting(*m_store, std::nullopt, 3));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM awaited_parents"), "0\n");
}

// An append goes on only from the state the read resumed from; another
// process that stored the file or forgot it meanwhile has it read whole.
TEST_F(FileStates, AnAppendGoesOnOnlyFromTheStateItResumedFrom) {
  const store::ResumePoint read{.File = "1:2", .Offset = 10, .Lines = 1, .Digest = "10:d", .State = ""};
  const auto storeWithResume = [](store::Store& store, const store::ResumePoint& resume) -> base::Status {
    auto replacement = store.beginFileReplacement("claude", "/a.jsonl");
    if (!replacement) return base::fail(replacement.error());
    if (auto added = replacement->add({makeEvent("a", "claude", "/a.jsonl", "2025-01-02", 1)}); !added) return added;
    return replacement->commit(resume.Offset, base::Instant{}, &resume);
  };
  struct Case {
    const char* name;
    std::function<base::Status(store::Store&)> meanwhile;
    bool goesOn;
  };
  const Case cases[] = {
      {"nothing", [](store::Store&) -> base::Status { return {}; }, true},
      {"the file stored again from another point",
       [&](store::Store& other) { return storeWithResume(other, {"1:2", 12, 1, "12:e", ""}); }, false},
      {"the file stored again from another file",
       [&](store::Store& other) { return storeWithResume(other, {"1:3", 10, 1, "10:d", ""}); }, false},
      {"the provider forgotten",
       [](store::Store& other) -> base::Status {
         if (auto dropped = other.forget("claude", std::nullopt); !dropped) return base::fail(dropped.error());
         return {};
       },
       false},
      {"the days before forgotten", [](store::Store& other) -> base::Status {
         if (auto dropped = other.forget("claude", "2025-01-03"); !dropped) return base::fail(dropped.error());
         return {};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("append-{}.db", &c - cases);
    auto collecting = store::Store::open(m_home / name);
    auto other = store::Store::open(m_home / name);
    ASSERT_TRUE(collecting && other);
    ASSERT_TRUE(storeWithResume(*collecting, read));
    ASSERT_TRUE(c.meanwhile(*other));
    auto append = collecting->beginFileAppend("claude", "/a.jsonl", read);
    ASSERT_TRUE(append) << append.error().message();
    EXPECT_EQ(append->has_value(), c.goesOn);
  }
}

TEST_F(FileStates, ForgetDropsExactlyWhatItNames) {
  for (const char* provider : {"claude", "codex"}) {
    const std::string file = std::string("/") + provider + ".jsonl";
    ASSERT_TRUE(testing_support::replaceFileEvents(*m_store, provider, file, 1, base::Instant{},
                                           {makeEvent(file + "1", provider, file, "2025-01-01", 1),
                                            makeEvent(file + "2", provider, file, "2025-01-02", 2),
                                            makeEvent(file + "3", provider, file, "2025-01-03", 3)}));
  }
  auto dropped = m_store->forget("claude", "2025-01-03");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 2);
  EXPECT_EQ(rows("SELECT provider, day FROM usage_events ORDER BY provider, day"),
            "claude|2025-01-03\ncodex|2025-01-01\ncodex|2025-01-02\ncodex|2025-01-03\n");
  EXPECT_EQ(rows("SELECT provider, path FROM file_states ORDER BY provider"), "claude|/claude.jsonl\ncodex|/codex.jsonl\n");

  // Without a day: everything of the provider, states included, so a file
  // still there is read again by the next collect.
  dropped = m_store->forget("codex", std::nullopt);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 3);
  EXPECT_EQ(rows("SELECT provider, day FROM usage_events"), "claude|2025-01-03\n");
  EXPECT_EQ(rows("SELECT provider FROM file_states"), "claude\n");
}

// A forget of much of the store drops the events' indexes it would delete
// from at random and makes them again; what stays must be as a delete
// through them leaves it, indexes included.
TEST_F(FileStates, AForgetOfMostOfTheStoreLeavesItAsADeleteThroughItsIndexes) {
  const std::string indexes =
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'events' ORDER BY name";
  const std::string before = rows(indexes);
  ASSERT_NE(before.find("events_by_identity"), std::string::npos);
  struct Case {
    const char* name;
    std::vector<std::string> providers;
    std::optional<std::string> beforeDay;
    int64_t dropped;
    int indexesMadeAgain;
    std::string kept;  // provider|day|events
  };
  // Three providers with five days of two events each; what stays of a
  // provider from a day on.
  const auto from = [](const std::string& provider, int first) {
    std::string lines;
    for (int day = first; day <= 5; ++day) lines += fmt::format("{}|2025-01-0{}|2\n", provider, day);
    return lines;
  };
  const std::vector<std::string> all = {"claude", "codex", "opencode"};
  const Case cases[] = {
      {"a day of one provider: deleted through the indexes", {"codex"}, "2025-01-02", 2, 0,
       from("claude", 1) + from("codex", 2) + from("opencode", 1)},
      {"a day of five: the identities' index made again", all, "2025-01-02", 6, 1,
       from("claude", 2) + from("codex", 2) + from("opencode", 2)},
      {"a provider of three: the identities' index made again", {"codex"}, std::nullopt, 10, 1,
       from("claude", 1) + from("opencode", 1)},
      {"four days of five: all three made again", all, "2025-01-05", 24, 3,
       from("claude", 5) + from("codex", 5) + from("opencode", 5)},
      {"everything", all, std::nullopt, 30, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("forget-{}.db", &c - cases);
    auto opened = store::Store::open(m_home / name);
    ASSERT_TRUE(opened) << opened.error().message();
    for (const std::string& provider : all) {
      const std::string file = fmt::format("/{}.jsonl", provider);
      std::vector<model::UsageEvent> events;
      for (int day = 1; day <= 5; ++day) {
        for (int i = 0; i < 2; ++i) {
          events.push_back(makeEvent(fmt::format("{}-{}-{}", provider, day, i), provider, file,
                                     fmt::format("2025-01-0{}", day), 10));
        }
      }
      ASSERT_TRUE(testing_support::replaceFileEvents(*opened, provider, file, 1, base::Instant{}, events));
    }
    const auto query = [&](const std::string& sql) { return queryRows(m_home / name, sql); };
    const int schemaBefore = std::stoi(query("PRAGMA schema_version"));
    auto dropped = opened->forget(c.providers, c.beforeDay);
    ASSERT_TRUE(dropped) << dropped.error().message();
    // Each index dropped and made again counts twice.
    EXPECT_EQ(std::stoi(query("PRAGMA schema_version")) - schemaBefore, 2 * c.indexesMadeAgain);
    int64_t total = 0;
    for (const int64_t count : *dropped) total += count;
    EXPECT_EQ(total, c.dropped);
    EXPECT_EQ(query("SELECT provider, day, COUNT(*) FROM usage_events GROUP BY 1, 2 ORDER BY 1, 2"), c.kept);
    EXPECT_EQ(query(indexes), before);
    // Every index holds exactly the rows left.
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok\n");
    // The identity is still unique: a copy of a kept reply in another file
    // is counted once.
    const model::UsageEvent copy = makeEvent("claude-5-0", "claude", "/copy.jsonl", "2025-01-05", 10);
    ASSERT_TRUE(testing_support::replaceFileEvents(*opened, "claude", "/copy.jsonl", 1, base::Instant{}, {copy}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM usage_events WHERE day = '2025-01-05' AND provider = 'claude'"),
              c.kept.empty() ? "1\n" : "2\n");
  }
}

// A store large enough that the identity index is sorted in several runs,
// written to temporary files and merged on a helper thread.
constexpr int kManyEvents = 300000;

void storeManyReplies(store::Store& store) {
  std::vector<model::UsageEvent> events;
  events.reserve(kManyEvents);
  for (int i = 0; i < kManyEvents; ++i) {
    events.push_back(makeEvent(fmt::format("reply-{}", i), "claude", "/big.jsonl",
                               fmt::format("2025-01-{:02}", 1 + i * 25 / kManyEvents), 1 + i % 7));
  }
  ASSERT_TRUE(testing_support::replaceFileEvents(store, "claude", "/big.jsonl", 1, base::Instant{}, events));
}

TEST_F(FileStates, AForgetMakesALargeIdentityIndexAgainInSortedRuns) {
  ASSERT_NO_FATAL_FAILURE(storeManyReplies(*m_store));
  const int schemaBefore = std::stoi(rows("PRAGMA schema_version"));
  // Five days of twenty-five: kept is four times what goes.
  auto dropped = m_store->forget("claude", "2025-01-06");
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(*dropped, kManyEvents / 5);
  EXPECT_EQ(std::stoi(rows("PRAGMA schema_version")) - schemaBefore, 2);
  EXPECT_EQ(rows("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(day) FROM usage_events"),
            fmt::format("{}|2025-01-06\n", kManyEvents - kManyEvents / 5));
  // A copy of a kept reply is counted once, of a forgotten one not at all.
  ASSERT_TRUE(testing_support::replaceFileEvents(
      *m_store, "claude", "/copy.jsonl", 1, base::Instant{},
      {makeEvent("reply-299999", "claude", "/copy.jsonl", "2025-01-25", 1),
       makeEvent("reply-0", "claude", "/copy.jsonl", "2025-01-01", 1)}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM usage_events"), fmt::format("{}\n", kManyEvents - kManyEvents / 5));
}

// The system's file layer, except that the sorter's temporary files cannot
// be made while it is in place: a disk with no room for them. Stores opened
// meanwhile use it for all their files.
class NoRoomForSortedRuns {
 public:
  NoRoomForSortedRuns() {
    s_system = sqlite3_vfs_find(nullptr);
    m_vfs = *s_system;
    m_vfs.zName = "no-room-for-sorted-runs";
    m_vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
      if ((flags & SQLITE_OPEN_TEMP_JOURNAL) != 0) {
        s_refused.fetch_add(1);
        file->pMethods = nullptr;  // nothing for SQLite to close
        return SQLITE_FULL;
      }
      return s_system->xOpen(s_system, name, file, flags, outFlags);
    };
    s_refused = 0;
    sqlite3_vfs_register(&m_vfs, 1);
  }
  ~NoRoomForSortedRuns() { sqlite3_vfs_unregister(&m_vfs); }
  NoRoomForSortedRuns(const NoRoomForSortedRuns&) = delete;
  NoRoomForSortedRuns& operator=(const NoRoomForSortedRuns&) = delete;
  static int refused() { return s_refused.load(); }

 private:
  sqlite3_vfs m_vfs{};
  static inline sqlite3_vfs* s_system = nullptr;
  static inline std::atomic<int> s_refused{0};
};

TEST_F(FileStates, AForgetWhoseIndexCannotBeMadeAgainDeletesThroughItInstead) {
  ASSERT_NO_FATAL_FAILURE(storeManyReplies(*m_store));
  const std::string indexes =
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'events' ORDER BY name";
  const std::string indexesBefore = rows(indexes);
  const int schemaBefore = std::stoi(rows("PRAGMA schema_version"));
  m_store.reset();
  {
    const NoRoomForSortedRuns noRoom;
    auto opened = store::Store::open(m_home / "t.db");
    ASSERT_TRUE(opened) << opened.error().message();
    auto dropped = opened->forget("claude", "2025-01-06");
    ASSERT_TRUE(dropped) << dropped.error().message();
    EXPECT_EQ(*dropped, kManyEvents / 5);
    // The sorter was refused its files, so the first way was undone whole.
    EXPECT_GT(NoRoomForSortedRuns::refused(), 0);
  }
  EXPECT_EQ(std::stoi(rows("PRAGMA schema_version")), schemaBefore);
  EXPECT_EQ(rows(indexes), indexesBefore);
  EXPECT_EQ(rows("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(day) FROM usage_events"),
            fmt::format("{}|2025-01-06\n", kManyEvents - kManyEvents / 5));
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(events) FROM day_sums WHERE day < 20094"), "0|NULL\n");
  EXPECT_EQ(rows("SELECT SUM(events) FROM day_sums"), fmt::format("{}\n", kManyEvents - kManyEvents / 5));
}

}  // namespace
