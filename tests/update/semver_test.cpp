/*
 * Tests parse_semver, compare_semver and same_version. The compare helper turns a parse failure
 * into 99, which is never below zero, so the ordering check also fails besides the parse
 * expectation.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

int compare(const char* a, const char* b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return x && y ? compare_semver(*x, *y) : 99;
}

// Numeric pre-release parts compare as numbers (2 < 10) and below alphanumeric ones. A longer
// pre-release list ranks higher when its prefix is equal, and a release ranks above its
// pre-releases. The last entry is the largest uint64 major.
TEST(SemVer, PrecedenceFollowsTheSemanticVersioningOrder) {
  // Each is lower than the next.
  const char* ordered[] = {
      "0.3.0",
      "0.3.1",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare(ordered[i + 1], ordered[i]), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(compare("1.2.3+build.7", "1.2.3+other"), 0);
  // Any number of lowercase "v" prefixes is dropped, and build metadata plays no part in the
  // order.
  EXPECT_EQ(compare("v1.2.3", "1.2.3"), 0);
  EXPECT_EQ(compare("vv1.2.3-rc.1", "1.2.3-rc.1"), 0);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // Refused: leading zeros, empty identifiers, characters outside letters, digits and hyphen,
  // whitespace, an uppercase "V", a sign, and a major of 2^64.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01",
                          "1.2.3-", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3",
                          "1.2.3 ", "V1.2.3", "1.2.x", "-1.2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  auto v = parse_semver("v1.2.3-rc.1+abc.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "abc.5");
}

TEST(SemVer, SignedVersionMatchesOnPrecedenceOnly) {
  struct Case {
    const char* signed_version;
    const char* release;
    bool matches;
  };
  // Matches follow precedence: prefixes and build metadata are ignored, a differing pre-release
  // does not match, and anything unparsable on either side is false.
  const Case cases[] = {
      {"1.2.3", "1.2.3", true},
      {"v1.2.3", "1.2.3", true},
      {"1.2.3", "v1.2.3", true},
      {"1.2.3+ci.9", "1.2.3", true},
      {"1.2.3-rc.1", "1.2.3-rc.1", true},
      {"1.2.3-rc.1", "1.2.3", false},
      {"1.2.4", "1.2.3", false},
      {"1.2.3-rc.1", "1.2.3-rc.2", false},
      {"", "1.2.3", false},
      {"1.2", "1.2.3", false},
      {"1.2.3 ", "1.2.3", false},
      {"1.2.3", "latest", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_version(c.signed_version, c.release), c.matches)
        << c.signed_version << " vs " << c.release;
  }
}

}  // namespace
}  // namespace velmora::update
