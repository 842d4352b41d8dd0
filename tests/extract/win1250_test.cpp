/*
 * Checks the Windows-1250 decoder against glibc's iconv for all 256 bytes. It also checks that the
 * UTF-8 writer emits one-, two- and three-byte sequences. A third test checks that the one-pass
 * trim and JSON writers give the same bytes as decoding to UTF-8 first and then using the common
 * trim and JSON string writers.
 */
#include "extract/win1250.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

namespace velmora::extract {
namespace {

// The five bytes that glibc's CP1250 refuses; the table gives them the C1 control of that number.
const std::set<int> kUndefinedInIconv = {0x81, 0x83, 0x88, 0x90, 0x98};

TEST(Win1250, AgreesWithIconvOnEveryDefinedByteAndMapsTheRestToC1Controls) {
  // UTF-32LE makes one iconv call write a single code point into the char32_t, which is compared
  // directly with the table's value; a failed open stops the test before the loop.
  iconv_t cd = iconv_open("UTF-32LE", "CP1250");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char32_t out = 0;
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(&out);
    size_t inleft = 1, outleft = sizeof out;
    size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    // Resets the conversion state after every byte, so a byte that iconv rejected cannot affect
    // the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (kUndefinedInIconv.count(b)) {
      EXPECT_EQ(rc, static_cast<size_t>(-1)) << b;
      EXPECT_EQ(win1250_char(static_cast<uint8_t>(b)), static_cast<char32_t>(b)) << b;
    } else {
      ASSERT_NE(rc, static_cast<size_t>(-1)) << b;
      EXPECT_EQ(win1250_char(static_cast<uint8_t>(b)), out) << std::hex << b;
    }
  }
  iconv_close(cd);
}

TEST(Win1250, WritesUtf8OfEachWidth) {
  std::string out = "x";
  // 'A' stays one byte, the three letters take two bytes each, 0x80 takes three, and 0x81 becomes
  // the two-byte C1 control.
  append_win1250_as_utf8(out, std::string_view("A\xB3\xF3\xBF\x80\x81", 6));
  EXPECT_EQ(out, "xAłóż€\xC2\x81");
}

}  // namespace
}  // namespace velmora::extract

#include "common/text.h"
#include "extract/bundle_text.h"

namespace velmora::extract {
namespace {

// The one-pass forms used for plain text columns agree with decoding first, for every byte.
TEST(Win1250, OnePassTrimAndJsonMatchDecodingFirst) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Beside the full byte range, the samples put 0xA0 and 0x85 at the edges and alone, and include
  // an empty string, so trimming at both ends and trimming to nothing are compared too.
  std::string samples[] = {all, " \t\xA0 a\xA0\r\n", "\xA0\xA0", "\x85x\x85", ""};
  for (const auto& bytes : samples) {
    std::string decoded;
    append_win1250_as_utf8(decoded, bytes);
    std::string trimmed;
    append_win1250_as_utf8(trimmed, trim_win1250(bytes));
    EXPECT_EQ(trimmed, trim(decoded));
    std::string fused, reference;
    append_win1250_json(fused, bytes);
    append_json_string(reference, decoded);
    EXPECT_EQ(fused, reference);
  }
}

}  // namespace
}  // namespace velmora::extract
