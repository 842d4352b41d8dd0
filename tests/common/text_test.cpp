#include "common/text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Text, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fill("a {} b {}", "x", 7), "a x b 7");
  EXPECT_EQ(fill("{} {}", "only"), "only {}");
  EXPECT_EQ(fill("none", 1), "none");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\u00a0zł\u3000\n"), "zł");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(Text, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("zażółć"));
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
  // ASCII is skipped eight bytes at a time: a bad or cut sequence is found at any offset.
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after : {0, 3, 11}) {
      std::string ascii_before(before, 'a'), ascii_after(after, 'b');
      EXPECT_TRUE(is_valid_utf8(ascii_before + "\xc5\xbc" + ascii_after)) << before << " " << after;
      EXPECT_FALSE(is_valid_utf8(ascii_before + "\xc5" + ascii_after)) << before << " " << after;
      EXPECT_FALSE(is_valid_utf8(ascii_before + "\x80" + ascii_after)) << before << " " << after;
    }
  }
}

}  // namespace
}  // namespace velmora
