#include "base/process.h"

#include <gtest/gtest.h>

namespace {

TEST(RunProcess, CapturesBothStreamsAndExitCode) {
  base::ProcessRequest request{"sh", {"-c", "printf out; printf err >&2; exit 3"}, "", std::nullopt, ""};
  auto result = base::runProcess(request);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exitCode, 3);
  EXPECT_EQ(result->out, "out");
  EXPECT_EQ(result->err, "err");
}

TEST(RunProcess, DrainsOutputLargerThanAPipeOnBothStreams) {
  // 1 MiB on each stream would deadlock a runner that reads them one after another.
  base::ProcessRequest request{"sh", {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"},
                         "", std::nullopt, ""};
  auto result = base::runProcess(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out.size(), 1048576u);
  EXPECT_EQ(result->err.size(), 1048576u);
}

TEST(RunProcess, UsesWorkingDirectoryArgumentsAndInput) {
  base::ProcessRequest request{"sh", {"-c", "pwd; cat; printf '%s|' \"$@\"", "sh", "a b", "$HOME;x"},
                         "/tmp", std::nullopt, "typed\n"};
  auto result = base::runProcess(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "/tmp\ntyped\na b|$HOME;x|");
}

TEST(RunProcess, MissingProgramIsAnError) {
  base::ProcessRequest request{"tallyglow-no-such-program", {}, "", std::nullopt, ""};
  auto result = base::runProcess(request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().isNotFound());
}

}  // namespace
