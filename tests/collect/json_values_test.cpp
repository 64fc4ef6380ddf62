#include "tallyglow/collect/reading/json_values.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using collect::Value;

class JsonValues : public ::testing::Test {
 protected:
  Value parse(const std::string& json) {
    m_json = simdjson::padded_string(json);
    return Value(m_parser.parse(m_json).value());
  }
  simdjson::dom::parser m_parser;
  simdjson::padded_string m_json;
};

TEST_F(JsonValues, AsIntTruncatesNumbersAndZeroesTheRest) {
  const struct {
    const char* json;
    int64_t value;
  } cases[] = {{"12.9", 12}, {"-1.9", -1},     {"\"12\"", 0},          {"null", 0},
               {"true", 0},  {"[1]", 0},       {"7", 7},               {"1e30", INT64_MAX},
               {"18446744073709551615", INT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(collect::asInt(parse(std::string(R"({"a":)") + c.json + "}")["a"]), c.value);
  }
  EXPECT_EQ(collect::asInt(parse("{}")["missing"]), 0);
}

TEST_F(JsonValues, LookupsAndHelpers) {
  const Value v = parse(R"({"s":"x","o":{"k":"v"},"n":null,"dup":"first","dup":"last"})");
  EXPECT_EQ(collect::asString(v["s"]), "x");
  EXPECT_EQ(collect::asString(v["o"]), "");
  EXPECT_EQ(collect::asString(v["dup"]), "last");
  EXPECT_EQ(collect::asString(collect::asObject(v["o"])["k"]), "v");
  EXPECT_FALSE(collect::asObject(v["s"]).present());
  EXPECT_FALSE(v["s"]["deeper"]["still"].present());

  EXPECT_EQ(collect::firstNonEmpty({"  ", " x ", "y"}), " x ");
  EXPECT_EQ(collect::firstNonEmpty({"", "\t"}), "");
  EXPECT_EQ(collect::asString(collect::firstPresent({v["missing"], v["n"], v["s"]})), "x");
  EXPECT_FALSE(collect::firstPresent({v["missing"], v["n"]}).present());
}

TEST_F(JsonValues, MembersGiveWhatEachLookupGives) {
  const std::array<std::string_view, 4> keys = {"dup", "n", "missing", "o"};
  for (const char* json : {R"({"dup":1,"n":null,"o":{"k":2},"dup":{"x":3},"o":"s","dup":"last"})", R"({})",
                           R"({"dup":"only"})", R"("text")", R"([1,2])", R"(null)"}) {
    SCOPED_TRACE(json);
    const Value v = parse(json);
    const auto found = v.members(keys);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      const Value one = v[keys[i]];
      ASSERT_EQ(found[i].present(), one.present());
      if (one.present()) {
        EXPECT_EQ(simdjson::to_string(*found[i].element()), simdjson::to_string(*one.element()));
      }
    }
  }
}

}  // namespace
