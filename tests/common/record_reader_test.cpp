/*
 * Tests read_record and read_records with a four-field Sample layout: text is parsed with
 * duplicate keys marked, then read inside catch_refusal, which turns a refusal into the Result's
 * error text. Required fields must appear. A ByPosition field may be left out of an object but
 * must stand in an array, and an Optional field may be left out of either. The tests cover both
 * forms, the exact refusal texts and which one is named first, an object-only layout, lists of
 * records and json_int64's range.
 */
#include "common/record_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

// Positions in the array form follow the layout, not this declaration: ["x",7,"y"] gives b "x", a
// 7 and c "y".
struct Sample {
  std::string b;
  int64_t a = 0;
  std::optional<std::string> c;
  bool d = false;
};

// Declared order differs from key order on purpose: faults are named in key order.
const RecordLayout<Sample, 4> kSample{
    "Sample",
    {{
        {"b", Need::Required, [](Sample& r, const Json& v) { r.b = read_text_arg(v); }},
        {"a", Need::Required, [](Sample& r, const Json& v) { r.a = read_i64_arg(v); }},
        {"c", Need::ByPosition, [](Sample& r, const Json& v) { r.c = read_optional_text_arg(v); }},
        {"d", Need::Optional, [](Sample& r, const Json& v) { r.d = read_bool_arg(v); }},
    }}};

// Shares kSample's field array, so only the accepted forms differ.
const RecordLayout<Sample, 4> kObjectOnly{"Sample", kSample.fields, Forms::ObjectOnly};

// A parse error is returned as it is; a repeated key reaches the reader marked, not as its last
// value.
Result<Sample> read(const std::string& text, const RecordLayout<Sample, 4>& layout = kSample) {
  auto json = parse_json(text, DuplicateKeys::Mark);
  if (!json) return std::move(json).take_error();
  return catch_refusal([&] { return read_record(*json, layout); });
}

TEST(RecordReader, ReadsBothFormsAndLeavesOutWhatMayBeLeftOut) {
  // The unknown key zz and its nested value are skipped, and the absent c and d keep nullopt and
  // false.
  auto object = read(R"({"a":7,"b":"x","zz":[{"deep":1}]})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->a, 7);
  EXPECT_EQ(object->b, "x");
  EXPECT_FALSE(object->c);
  EXPECT_FALSE(object->d);

  // Three elements fill b, a and c; d, the fourth, may be left off the end.
  auto array = read(R"(["x",7,"y"])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->c, "y");
  EXPECT_FALSE(array->d);
}

TEST(RecordReader, RefusalTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":7})", "missing field `b`"},
      // A wrong value is named before a missing field, and in ascending key order.
      {R"({"d":1,"c":2})", "invalid type: integer `2`, expected a string"},
      {R"({"c":null,"d":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"a":"7"})", "invalid type: string \"7\", expected i64"},
      // The positional form must carry a field that only its key may leave out.
      {R"(["x",7])", "invalid length 2, expected struct Sample with 4 elements"},
      {R"(["x",7,null,true,1])", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      // A repeated key is refused where it is read and skipped where it is not.
      {R"({"a":7,"b":"x","b":"y"})", "invalid type: value, expected a string"},
  };
  for (const auto& c : cases) {
    auto sample = read(c.text);
    ASSERT_FALSE(sample.ok()) << c.text;
    EXPECT_EQ(sample.error(), c.error) << c.text;
  }
  // A key outside the layout is skipped even when repeated, so its mark never reaches a field.
  EXPECT_TRUE(read(R"({"a":7,"b":"x","e":1,"e":2})").ok());
}

TEST(RecordReader, ObjectOnlyRefusesThePositionalForm) {
  EXPECT_TRUE(read(R"({"a":7,"b":"x"})", kObjectOnly).ok());
  auto array = read(R"(["x",7,null,true])", kObjectOnly);
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid type: sequence, expected struct Sample");
}

TEST(RecordReader, SequenceOfRecords) {
  auto list = parse_json(R"([["x",1,null],{"a":2,"b":"y"}])");
  ASSERT_TRUE(list.ok());
  auto read_list = catch_refusal([&] { return read_records(*list, kSample); });
  ASSERT_TRUE(read_list.ok()) << read_list.error();
  EXPECT_EQ(read_list->size(), 2u);
  // A top level that is not an array is refused as a whole.
  auto not_list = catch_refusal([&] { return read_records(Json::object(), kSample); });
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence");
}

// Only integers within int64 yield a value: 2^63 is one past the maximum, and the double 1.0 and
// the string "1" are refused.
TEST(Json, Int64OfAnIntegerInRangeOnly) {
  EXPECT_EQ(json_int64(Json(-5)), -5);
  EXPECT_EQ(json_int64(Json(std::numeric_limits<int64_t>::max())),
            std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(json_int64(Json(uint64_t{1} << 63)));
  EXPECT_FALSE(json_int64(Json(1.0)));
  EXPECT_FALSE(json_int64(Json("1")));
}

}  // namespace
}  // namespace velmora
