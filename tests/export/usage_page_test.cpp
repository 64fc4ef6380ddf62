// The page's text: what it carries and how it knows itself. Its behaviour in
// a browser is tested in tests/page.
#include "tallyglow/export/usage_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(UsagePage, IsSelfContainedAndSmall) {
  const std::string page = exporter::buildUsagePage("{\"rows\": []}", {});
  EXPECT_LT(page.size(), 60u * 1024);
  EXPECT_TRUE(exporter::isGeneratedPage(page));
  // Nothing from another host: no address outside the page itself.
  for (const char* remote : {"http://", "https://", "//cdn", "@import", "<link"}) {
    EXPECT_THAT(page, Not(HasSubstr(remote))) << remote;
  }
  EXPECT_THAT(page, Not(HasSubstr("@@"))) << "a placeholder was left";
  EXPECT_THAT(page, HasSubstr("script-src 'sha256-"));
  EXPECT_THAT(page, HasSubstr("<noscript>"));
  EXPECT_THAT(page, HasSubstr("<img src=\"heatmap.svg\""));
}

TEST(UsagePage, CarriesTheDocumentsAsWrittenWithNothingThatEndsItsScript) {
  const std::string usage =
      "{\n  \"generated_at\": \"2026-12-15T10:00:00Z\",\n  \"rows\": [\"</script><!--\"]\n}\n";
  const std::string machine = "{\n  \"generated_at\": \"2026-12-15T09:00:00Z\",\n  \"rows\": []\n}\n";
  const std::string page = exporter::buildUsagePage(usage, {{"zeta", machine}, {"</SCRIPT>", machine}});
  EXPECT_THAT(page,
              HasSubstr("{\"usage\": {\n  \"generated_at\": \"2026-12-15T10:00:00Z\",\n  \"rows\": "
                        "[\"\\u003c/script>\\u003c!--\"]\n}\n, \"machines\": {\"\\u003c/SCRIPT\\u003e\": {"));
  EXPECT_THAT(page, Not(HasSubstr("</SCRIPT>")));
  // Made at another time, the same figures give the same page.
  const std::string later = exporter::buildUsagePage(
      "{\n  \"generated_at\": \"2026-12-16T10:00:00Z\",\n  \"rows\": [\"</script><!--\"]\n}\n",
      {{"</SCRIPT>", machine}, {"zeta", machine}});
  EXPECT_NE(page, later);
  EXPECT_EQ(exporter::withoutGeneratedAt(page), exporter::withoutGeneratedAt(later));
}

TEST(UsagePage, KnowsItsOwnPagesOnly) {
  const std::string mine = exporter::buildUsagePage("{\"rows\": []}", {});
  EXPECT_TRUE(exporter::isGeneratedPage(mine));
  EXPECT_FALSE(exporter::isGeneratedPage("<!DOCTYPE html><title>My project</title>"));
  EXPECT_FALSE(exporter::isGeneratedPage(""));
  // A page of the user's that mentions the marker in its text is still theirs.
  const std::string quoting = "<html><body>" + std::string(2000, ' ') +
                              "<pre>&lt;meta name=\"generator\"&gt;</pre><!-- <meta name=\"generator\" "
                              "content=\"tallyglow usage page\"> --></body></html>";
  EXPECT_FALSE(exporter::isGeneratedPage(quoting));
}

}  // namespace
