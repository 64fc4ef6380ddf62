#include "base/files.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, ResolvesLexically) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", "."},           {"./out/", "out"},       {"a//b/./c/", "a/b/c"},
      {"a/../../b", "../b"}, {"/../a", "/a"},       {"/", "/"},
      {"docs", "docs"},    {"a/b/../..", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(base::cleanPath(c.input), c.expected);
  }
  EXPECT_EQ(base::joinPath({"/home/u/", ".tallyglow", "tallyglow.db"}), "/home/u/.tallyglow/tallyglow.db");
}

TEST(ErrorChain, KeepsNotFoundThroughWrapping) {
  auto missing = base::statPath("/nonexistent/tallyglow-test");
  ASSERT_FALSE(missing);
  base::Error wrapped = base::wrapError("stat legacy db", missing.error());
  EXPECT_TRUE(wrapped.isNotFound());
  EXPECT_EQ(wrapped.message(), "stat legacy db: stat /nonexistent/tallyglow-test: no such file or directory");
  EXPECT_FALSE(base::Error("plain").isNotFound());
}

}  // namespace
