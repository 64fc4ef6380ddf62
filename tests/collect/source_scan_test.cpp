// The incremental scan's writer: files that its readers read to their end
// before it got to them leave the undoing of a failure to their group, and
// a failure then stores the group's files again as the scan promises.
#include "tallyglow/collect/reading/source_scan.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "tallyglow/database/sqlite.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;

TEST(SourceScan, AFailureLeftToTheGroupStoresTheGroupsFilesAgain) {
  TempHome home;
  auto opened = store::Store::open(home / "t.db");
  ASSERT_TRUE(opened) << opened.error().message();
  store::Store& store = *opened;
  constexpr int kFiles = 6;
  const auto name = [&](int i) { return home / fmt::format("src/f{}.jsonl", i); };

  // Each file holds the tokens of its one reply. The first file's read waits
  // until the others were read, so that those are whole in memory when the
  // writer gets to them.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> reads;
  int othersRead = 0;
  const collect::FileStreamer read = [&](const std::string& path, const collect::EventSink& sink) -> base::Status {
    const bool first = path == name(0);
    {
      std::unique_lock lock(mutex);
      ++reads[path];
      if (first) changed.wait_for(lock, std::chrono::seconds(10), [&] { return othersRead >= kFiles - 1; });
    }
    const std::string tokens = readText(path);
    std::vector<model::UsageEvent> batch{makeEvent(path, "claude", path, "2025-01-02", std::stoll(tokens))};
    auto taken = sink(std::move(batch));
    if (!first) {
      const std::lock_guard lock(mutex);
      ++othersRead;
    }
    changed.notify_all();
    return taken;
  };
  const auto scan = [&] {
    std::vector<collect::FoundFile> files;
    for (int i = 0; i < kFiles; ++i) files.push_back({name(i), base::statPath(name(i))});
    {
      const std::lock_guard lock(mutex);
      reads.clear();
      othersRead = 0;
    }
    return collect::scanFiles(store, collect::transcriptFiles("claude"), files, read, {.Progress = nullptr, .Jobs = 2});
  };

  for (int i = 0; i < kFiles; ++i) writeText(name(i), "1");
  ASSERT_TRUE(scan());
  {
    auto db = sqlite::Database::open(home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.total_tokens = 666 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  // f0 to f3 change, f4 fails in the store, f5 changes after it.
  for (int i = 0; i < 4; ++i) writeText(name(i), "10");
  writeText(name(4), "666");
  writeText(name(5), "100");
  auto failed = scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "insert usage event: refused");
  // The files before the failing one keep their new events, it and those
  // after it their old ones, as when each file had a savepoint of its own.
  EXPECT_EQ(queryRows(home / "t.db", "SELECT total_tokens FROM usage_events ORDER BY source_file"),
            "10\n10\n10\n10\n1\n1\n");
  EXPECT_EQ(queryRows(home / "t.db", "SELECT size_bytes FROM file_states ORDER BY path"), "2\n2\n2\n2\n1\n1\n");
  // f4, read in full, left its undoing to the group and was stored again
  // after the group's files before it; f5 was read once, by the pool.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(reads[name(4)], 2);
  EXPECT_EQ(reads[name(5)], 1);
}

}  // namespace
