#include "tallyglow/collect/json_values.h"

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
  const Value v = parse(R"({"a":12.9,"b":-1.9,"c":"12","d":null,"e":true,"f":[1],"g":7,"h":1e30,"i":18446744073709551615})");
  EXPECT_EQ(collect::asInt(v["a"]), 12);
  EXPECT_EQ(collect::asInt(v["b"]), -1);
  EXPECT_EQ(collect::asInt(v["c"]), 0);
  EXPECT_EQ(collect::asInt(v["d"]), 0);
  EXPECT_EQ(collect::asInt(v["e"]), 0);
  EXPECT_EQ(collect::asInt(v["f"]), 0);
  EXPECT_EQ(collect::asInt(v["g"]), 7);
  EXPECT_EQ(collect::asInt(v["missing"]), 0);
  EXPECT_EQ(collect::asInt(v["h"]), INT64_MAX);
  EXPECT_EQ(collect::asInt(v["i"]), INT64_MAX);
}

TEST_F(JsonValues, LookupsAndHelpers) {
  const Value v = parse(R"({"s":"x","o":{"k":"v"},"n":null,"dup":"first","dup":"last"})");
  EXPECT_EQ(collect::asString(v["s"]), "x");
  EXPECT_EQ(collect::asString(v["o"]), "");
  EXPECT_EQ(collect::asString(v["dup"]), "last");
  EXPECT_EQ(collect::asString(collect::mapStringAny(v["o"])["k"]), "v");
  EXPECT_FALSE(collect::mapStringAny(v["s"]).present());
  EXPECT_FALSE(v["s"]["deeper"]["still"].present());

  EXPECT_EQ(collect::firstNonEmpty({"  ", " x ", "y"}), " x ");
  EXPECT_EQ(collect::firstNonEmpty({"", "\t"}), "");
  EXPECT_EQ(collect::asString(collect::firstNonNil({v["missing"], v["n"], v["s"]})), "x");
  EXPECT_FALSE(collect::firstNonNil({v["missing"], v["n"]}).present());
}

}  // namespace
