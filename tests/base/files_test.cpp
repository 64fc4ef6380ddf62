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

TEST(RelPath, LexicalPathFromBaseToTarget) {
  struct Case {
    const char* base;
    const char* target;
    const char* expected;  // nullptr: an error
  } cases[] = {
      {"repo", "repo/docs", "docs"},         {"repo", "repo", "."},
      {"/r/a", "/r/b/c", "../b/c"},          {"/r/a/b", "/r", "../.."},
      {".", "docs", "docs"},                 {"", "docs/x", "docs/x"},
      {"a/./b/", "a/b/c/../d", "d"},         {"/", "/x/y", "x/y"},
      {"a", "b", "../b"},                    {"/abs", "rel", nullptr},
      {"rel", "/abs", nullptr},              {"../up", "here", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    auto rel = base::relPath(c.base, c.target);
    if (c.expected == nullptr) {
      ASSERT_FALSE(rel);
      EXPECT_EQ(rel.error().message(), std::string("Rel: can't make ") + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(rel) << rel.error().message();
      EXPECT_EQ(*rel, c.expected);
    }
  }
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
