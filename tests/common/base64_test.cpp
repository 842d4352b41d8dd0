#include "common/base64.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Base64, RoundTripsAndRefusesEverySloppyForm) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10\x80", 4)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << bytes;
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  for (const char* bad : {"Zm8", "Zm8 ", "Zm9=Zm8=", "Z===", "Zm9-", "Zm9/\n", "Zm9=",  // bits
                          "Zg=", "=Zm8"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora
