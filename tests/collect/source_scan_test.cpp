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
#include "tallyglow/collect/reading/resume.h"
#include "tallyglow/database/sqlite.h"
#include "tests/store/store_test_support.h"
#include "tests/support/test_env.h"

namespace {

using namespace testing_support;

// Each line of a file holds the tokens of a reply, and a read goes on from
// where the last one ended.
base::Status readLines(const std::string& path, const collect::EventSink& sink) {
  const std::string text = readText(path);
  const collect::ResumePoint* from = collect::ResumeScope::from(path);
  // The "digest" is the bytes read before: a file rewritten is read whole.
  if (from != nullptr && text.compare(0, from->Digest.size(), from->Digest) != 0) {
    return base::fail(collect::resumeRefused(path, "rewritten"));
  }
  std::vector<model::UsageEvent> batch;
  int64_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    if (lines >= (from != nullptr ? from->Lines : 0)) {
      const std::string id = fmt::format("{}#{}", path, lines);
      batch.push_back(makeEvent(id, "claude", path, "2025-01-02", std::stoll(text.substr(at, end - at))));
    }
    at = end + 1;
  }
  auto info = base::statPath(path);
  if (!info) return base::fail(info.error());
  collect::ResumeScope::ended(path, {.File = collect::fileIdentity(*info), .Offset = int64_t(text.size()),
                                     .Lines = lines, .Digest = text, .State = ""});
  return sink(std::move(batch));
}

TEST(SourceScan, AFailureLeftToTheGroupStoresTheGroupsFilesAgain) {
  TempHome home;
  auto opened = store::Store::open(home / "t.db");
  ASSERT_TRUE(opened) << opened.error().message();
  store::Store& store = *opened;
  constexpr int kFiles = 6;
  const auto name = [&](int i) { return home / fmt::format("src/f{}.jsonl", i); };

  // The first file's read waits until the others
  // were read, so that those are whole in memory when the writer gets to them.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> reads;
  int othersRead = 0;
  const collect::FileStreamer read = [&](const std::string& path, const collect::EventSink& sink) {
    const bool first = path == name(0);
    {
      std::unique_lock lock(mutex);
      ++reads[path];
      if (first) changed.wait_for(lock, std::chrono::seconds(10), [&] { return othersRead >= kFiles - 1; });
    }
    base::Status status = readLines(path, sink);
    if (!first) {
      const std::lock_guard lock(mutex);
      ++othersRead;
    }
    changed.notify_all();
    return status;
  };
  const auto scan = [&] {
    std::vector<collect::FoundFile> files;
    for (int i = 0; i < kFiles; ++i) files.push_back({name(i), base::statPath(name(i))});
    {
      const std::lock_guard lock(mutex);
      reads.clear();
      othersRead = 0;
    }
    return collect::scanFiles(store, collect::transcriptFiles("claude"), files, read,
                              {.Progress = nullptr, .Jobs = 2});
  };

  for (int i = 0; i < kFiles; ++i) writeText(name(i), "1\n");
  ASSERT_TRUE(scan());
  {
    auto db = sqlite::Database::open(home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.total_tokens = 666 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  // f0, f2 and f3 are rewritten, f1 grows, f4 grows by a reply that the
  // store refuses, f5 grows after it.
  for (int i : {0, 2, 3}) writeText(name(i), "10\n");
  writeText(name(1), "1\n9\n");
  writeText(name(4), "1\n666\n");
  writeText(name(5), "1\n100\n");
  auto failed = scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "insert usage event: refused");
  // The files before the failing one keep their new events (f1 both of its
  // replies), it and those after it their old ones, as when each file had a
  // savepoint of its own.
  EXPECT_EQ(queryRows(home / "t.db",
                      "SELECT SUM(total_tokens) FROM usage_events GROUP BY source_file ORDER BY source_file"),
            "10\n10\n10\n10\n1\n1\n");
  EXPECT_EQ(queryRows(home / "t.db", "SELECT COUNT(*) FROM usage_events WHERE source_file = '" + name(1) + "'"),
            "2\n");
  EXPECT_EQ(queryRows(home / "t.db", "SELECT size_bytes FROM file_states ORDER BY path"),
            "3\n4\n3\n3\n2\n2\n");
  // f4, read in full, left its undoing to the group: the group's files
  // before it were read again (f1 from where its last read ended), then f4.
  // f5 was read once, by the pool.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(reads[name(4)], 2);
  EXPECT_EQ(reads[name(1)], 2);
  EXPECT_EQ(reads[name(5)], 1);
}

// Between the look-up of a grown file's state and its write, another
// process forgot it (here a trigger on the file before it does the same):
// what was read from the old point is let go and the file is read whole.
TEST(SourceScan, AGrownFileForgottenSinceItsLookUpIsReadWhole) {
  TempHome home;
  auto opened = store::Store::open(home / "t.db");
  ASSERT_TRUE(opened) << opened.error().message();
  store::Store& store = *opened;
  const std::vector<std::string> names = {home / "src/f0.jsonl", home / "src/f1.jsonl", home / "src/f2.jsonl"};
  const auto scan = [&] {
    std::vector<collect::FoundFile> files;
    for (const std::string& name : names) files.push_back({name, base::statPath(name)});
    return collect::scanFiles(store, collect::transcriptFiles("claude"), files, readLines,
                              {.Progress = nullptr, .Jobs = 2});
  };
  for (const std::string& name : names) writeText(name, "1\n");
  ASSERT_TRUE(scan());
  {
    auto db = sqlite::Database::open(home / "t.db", sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(db && db->exec(fmt::format(
                          "CREATE TRIGGER forget_f1 AFTER INSERT ON events WHEN NEW.total_tokens = 777 BEGIN "
                          "DELETE FROM events WHERE source_id IN (SELECT id FROM sources WHERE path = '{0}'); "
                          "DELETE FROM resume_points WHERE source_id IN (SELECT id FROM sources WHERE path = '{0}'); "
                          "DELETE FROM sources WHERE path = '{0}'; END",
                          names[1]).c_str()));
  }
  writeText(names[0], "777\n");
  writeText(names[1], "1\n9\n");
  writeText(names[2], "1\n5\n");
  auto scanned = scan();
  ASSERT_TRUE(scanned) << scanned.error().message();
  EXPECT_EQ(queryRows(home / "t.db", "SELECT source_file, total_tokens FROM usage_events ORDER BY source_file, total_tokens"),
            fmt::format("{0}|777\n{1}|1\n{1}|9\n{2}|1\n{2}|5\n", names[0], names[1], names[2]));
  EXPECT_EQ(queryRows(home / "t.db", "SELECT size_bytes FROM file_states ORDER BY path"), "4\n4\n4\n");
}

}  // namespace
