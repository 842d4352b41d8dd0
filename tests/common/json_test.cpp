#include "common/json.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Json, ReadsIntegerKindsApart) {
  auto v = parse_json(R"({"a": -1, "b": 18446744073709551615, "c": 1.5, "d": 1e3})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_TRUE((*v)["c"].is_number_float());
  EXPECT_TRUE((*v)["d"].is_number_float());
}

TEST(Json, RefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":2}})", false},
      {R"([{"a":1},{"a":2}])", true},
      {R"({"a":1,"A":2})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text;
  }
  auto last = parse_json(R"({"a":1,"a":2})", DuplicateKeys::KeepLast);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)["a"], 2);
}

TEST(Json, RefusesTrailingContentAndEmptyText) {
  EXPECT_FALSE(parse_json("{} x").ok());
  EXPECT_FALSE(parse_json("").ok());
  EXPECT_TRUE(parse_json("  {}\n ").ok());
}

TEST(Json, KeepsInsertionOrderAndWritesPrettyForm) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array();
  j["c"] = {"zł"};
  EXPECT_EQ(to_compact(j), R"({"b":1,"a":[],"c":["zł"]})");
  EXPECT_EQ(to_pretty(j), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": [\n    \"zł\"\n  ]\n}");
}

TEST(Json, SortsKeysAtEveryDepth) {
  auto v = parse_json(R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(sorted_keys(*v)), R"({"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}})");
}

}  // namespace
}  // namespace velmora
