#include "tallyglow/cli/progress_line.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  cli::ProgressLine::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ProgressLine, QuietForASecondThenOneUpdatingLineThenCleared) {
  FakeClock time;
  std::ostringstream err;
  {
    cli::ProgressLine line(err, true, time.clock());
    line.update("codex", 0, 3, 0);
    time.now += 900ms;
    line.update("codex", 3, 3, 2'000'000);
    EXPECT_EQ(err.str(), "");  // a quick collect shows nothing
    time.now += 1100ms;
    line.update("claude", 5, 10, 6'000'000);
    EXPECT_EQ(err.str(), "\r\x1b[Kclaude: 5/10 files, 8 MB read, 4 MB/s");
    time.now += 50ms;  // redrawn at most every 100 ms
    line.update("claude", 6, 10, 7'000'000);
    EXPECT_EQ(err.str(), "\r\x1b[Kclaude: 5/10 files, 8 MB read, 4 MB/s");
  }
  EXPECT_TRUE(err.str().ends_with("\r\x1b[K"));
}

TEST(ProgressLine, NothingAtAllWithoutATerminal) {
  FakeClock time;
  std::ostringstream err;
  {
    cli::ProgressLine line(err, false, time.clock());
    time.now += 10s;
    line.update("claude", 1, 2, 100);
    line.finish();
  }
  EXPECT_EQ(err.str(), "");
}

}  // namespace
