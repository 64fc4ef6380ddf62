#include "tallyglow/collect/reading/jsonl_reader.h"

#include <gtest/gtest.h>

#include "tallyglow/collect/reading/skipped_lines.h"
#include "tests/support/test_env.h"

namespace {

std::vector<std::string> readAll(const std::string& path, std::string* error = nullptr) {
  auto reader = collect::JsonlReader::open(path);
  EXPECT_TRUE(reader);
  std::vector<std::string> lines;
  while (reader->next()) {
    auto value = reader->decode();
    std::string described = std::string(reader->line()) + " => ";
    if (!value) {
      described += "skip";
    } else {
      described += value->present() ? "object" : "empty object";
    }
    lines.push_back(described);
  }
  if (error != nullptr && reader->failed()) *error = reader->error().message();
  return lines;
}

TEST(JsonlReader, SplitsLinesAndDecodesOnlyObjects) {
  testing_support::TempDir dir;
  testing_support::writeText(dir / "a.jsonl",
                             "{\"a\":1}\r\n\n[1]\n\"s\"\nnull\n{\"bad\":\xff}\n{\"x\":1} trailing\n{\"last\":true}");
  EXPECT_EQ(readAll(dir / "a.jsonl"),
            (std::vector<std::string>{"{\"a\":1} => object", " => skip", "[1] => skip", "\"s\" => skip",
                                      "null => empty object", "{\"bad\":\xff} => skip",
                                      "{\"x\":1} trailing => skip", "{\"last\":true} => object"}));
}

// Files are read a piece at a time (a small first piece): lines that end on,
// just before or just after a piece's edge, or span several, read back whole.
TEST(JsonlReader, LinesAcrossTheReadsPiecesReadBackWhole) {
  testing_support::TempDir dir;
  std::vector<std::string> lines;
  std::string text;
  for (size_t size : {collect::kFirstReadChunk - 1, size_t{0}, size_t{1}, collect::kReadChunk - 2,
                      collect::kReadChunk + 3, size_t{7}, 3 * collect::kReadChunk, collect::kFirstReadChunk}) {
    const std::string line = "{\"k\":\"" + std::string(size, static_cast<char>('a' + lines.size())) + "\"}";
    lines.push_back(line + " => object");
    text += line + "\n";
  }
  testing_support::writeText(dir / "pieces.jsonl", text);
  EXPECT_EQ(readAll(dir / "pieces.jsonl"), lines);
}

TEST(JsonlReader, GrowsForLongLinesUpToEightMiB) {
  testing_support::TempDir dir;
  const std::string big = "{\"k\":\"" + std::string(collect::kMaxLineBuffer - 9, 'x') + "\"}";
  ASSERT_EQ(big.size() + 1, collect::kMaxLineBuffer);  // fits with its line feed
  testing_support::writeText(dir / "ok.jsonl", big + "\n{}\n");
  std::string error;
  const auto lines = readAll(dir / "ok.jsonl", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("=> object"));

  // Longer lines are read through without being held and noted by number:
  // one in the middle (the line end lands anywhere in a later buffer), and
  // one at the very end without a line end.
  const std::string path = dir / "long.jsonl";
  testing_support::writeText(path, "{}\n" + big + "x\r\n{\"after\":1}\n" + std::string(3 * collect::kMaxLineBuffer + 5, 'y'));
  collect::SkippedLines::Scope scope(path);
  const auto read = readAll(path, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(read, (std::vector<std::string>{"{} => object", "{\"after\":1} => object"}));
  EXPECT_EQ(scope.take(), (std::vector<model::SkippedLine>{{2, int64_t(big.size()) + 2},
                                                           {4, 3 * int64_t(collect::kMaxLineBuffer) + 5}}));
}

}  // namespace
