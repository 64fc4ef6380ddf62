#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(CompactCount, OneDecimalTiesToEven) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{999, "999"},         {1000, "1.0K"},        {1250, "1.2K"},    {1350, "1.4K"},
               {999950, "1000.0K"},  {2500000, "2.5M"},     {1000000, "1.0M"}, {2500000000, "2.5B"},
               {-1500, "-1.5K"},     {-999, "-999"},        {0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(base::compactCount(c.value), c.text);
  }
}

TEST(EscapeXML, QuotesAsTheFormatSpellsThem) {
  EXPECT_EQ(base::escapeXML("a&b<c>\"d'&amp;", base::XmlQuotes::named), "a&amp;b&lt;c&gt;&quot;d&apos;&amp;amp;");
  EXPECT_EQ(base::escapeXML("a&b<c>\"d'", base::XmlQuotes::numeric), "a&amp;b&lt;c&gt;&#34;d&#39;");
}

TEST(EscapeXML, ReplacesWhatXmlCannotHold) {
  for (base::XmlQuotes quotes : {base::XmlQuotes::named, base::XmlQuotes::numeric}) {
    EXPECT_EQ(base::escapeXML("a\tb\nc\rd", quotes), "a&#x9;b&#xA;c&#xD;d");
    EXPECT_EQ(base::escapeXML(std::string("x\x01y\xffz", 5), quotes), "x\uFFFDy\uFFFDz");
    EXPECT_EQ(base::escapeXML("日本 \u00e9", quotes), "日本 \u00e9");
    EXPECT_EQ(base::escapeXML("\uFFFE", quotes), "\uFFFD");
  }
}

}  // namespace
