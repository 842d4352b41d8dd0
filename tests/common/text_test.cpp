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
}

}  // namespace
}  // namespace velmora
