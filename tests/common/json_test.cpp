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

// A deep value followed by a second key once made the ordered object grow, which copies its
// members recursively: a stack overflow from a 200 KB reply.
TEST(Json, RefusesDeepNestingWithoutCrashing) {
  auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":[";
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += "],\"b\":1}";
    return text;
  };
  for (auto duplicates : {DuplicateKeys::Refuse, DuplicateKeys::KeepLast}) {
    auto deep = parse_json(nested(100000), duplicates);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
  }
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_FALSE(parse_json(std::string(129, '[') + std::string(129, ']')).ok());
  auto at_limit = parse_json(nested(64));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(to_compact(sorted_keys(*at_limit)).size(), nested(64).size());
}

TEST(Json, RefusesByteOrderMarkAndBytesAfterTheValue) {
  using namespace std::string_literals;
  for (const std::string& text : {"\xEF\xBB\xBF{}"s, "{}\0"s, "{} \0 "s, "{}{}"s, "1 2"s}) {
    EXPECT_FALSE(parse_json(text).ok()) << text;
  }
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
