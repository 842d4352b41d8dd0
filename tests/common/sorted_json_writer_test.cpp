#include "common/sorted_json_writer.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace velmora {
namespace {

// What the writer must match byte for byte: the tree read, sorted and written again.
std::string slow_path(std::string_view text) {
  auto value = parse_json(text, DuplicateKeys::KeepLast);
  return value ? to_compact(sorted_keys(*value)) : "error: " + value.error();
}

std::string fast_path(SortedJsonWriter& writer, std::string_view text) {
  std::string out = "kept,";
  auto written = writer.append(text, out);
  if (!written) {
    EXPECT_EQ(out, "kept,") << "an error must leave the output alone: " << text;
    return "error: " + written.error();
  }
  return out.substr(5);
}

TEST(SortedJsonWriter, WritesWhatTheTreeWriterWrites) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const char* cases[] = {
      // keys in byte order at every depth, arrays keep their order
      R"({"b":1,"a":{"d":[3,{"z":1,"y":2}],"c":null},"B":true,"":false})",
      R"({"źdźbło":1,"zebra":2,"Zebra":3,"é":4,"e\u0301":5})",
      // a repeated key keeps its last value, wherever the repeat stands
      R"({"a":1,"b":2,"a":{"x":[1]},"c":3,"a":[7]})",
      R"({"o":{"k":1,"k":2,"k":3}})",
      // strings: escapes decoded and written again as the tree writer does
      R"(["\/","\"\\","\b\f\n\r\t","\u0001\u001f\u007f","\u00e9\u20ac","\ud83d\ude00",
         "Zażółć \"gęślą\" jaźń","ctl\u0000nul","a\\b"])",
      R"({"k\"ey\n":"v","k\u0000":0})",
      // numbers as the reader took them
      R"([0,-0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615,
         1.5,-0.0,1e3,1E-7,123456789012345678901234567890,0.1,2.5e-308,1.7976931348623157e308])",
      // scalars and empty containers on their own
      "  null ",
      "true",
      "\"x\"",
      "42",
      "{}",
      "[]",
      "[{},[],{\"a\":{}}]",
      deep.c_str(),
      // refused, with the reader's own error texts
      "",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{} x",
      "{\"a\" 1}",
      "\xEF\xBB\xBF{}",
      "\"\xC3\"",
      "\"tab\there\"",
      "01",
      "1e400",
      "nul",
      too_deep.c_str(),
  };
  SortedJsonWriter writer;
  for (const char* text : cases) {
    EXPECT_EQ(fast_path(writer, text), slow_path(text)) << text;
  }
  // A NUL byte in the text (not an escape) ends the text for the parser: refused.
  std::string with_nul("{\"a\":1}\0", 8);
  EXPECT_EQ(fast_path(writer, with_nul), slow_path(with_nul));
}

// One writer serves a whole file: what it held for one line never leaks into the next.
TEST(SortedJsonWriter, ReusedWriterKeepsLinesApart) {
  SortedJsonWriter writer;
  std::string out;
  ASSERT_TRUE(writer.append(R"({"b":{"y":1,"x":2},"a":"long string value"})", out).ok());
  out += ',';
  ASSERT_FALSE(writer.append(R"({"broken":)", out).ok());
  ASSERT_TRUE(writer.append(R"({"d":1,"c":[2]})", out).ok());
  out += ',';
  ASSERT_TRUE(writer.append(R"("s")", out).ok());
  EXPECT_EQ(out, R"({"a":"long string value","b":{"x":2,"y":1}},{"c":[2],"d":1},"s")");
}

}  // namespace
}  // namespace velmora
