#include "base/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeMessagesNeed) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "weekly", "\"weekly\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {"other control", std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"printable non-ASCII kept", "Grüße 日本", "\"Grüße 日本\""},
      {"invalid UTF-8 byte", "a\xff" "b", "\"a\\xffb\""},
      {"non-breaking space escaped", "a\u00a0b", "\"a\\u00a0b\""},
      {"empty", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::quote(c.input), c.expected);
  }
}

}  // namespace
