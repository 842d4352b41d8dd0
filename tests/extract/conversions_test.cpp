/*
 * Table-driven checks of the conversions applied to legacy values: trimming text, reading yes/no
 * flags, joining a date with a time, building composite ids, defaulting the currency and writing
 * doubles. Each case feeds one input to the function under test and compares the whole result,
 * printing the input when a check fails.
 */
#include "extract/conversions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "extract/row.h"

namespace velmora::extract {
namespace {

// Absent text. It differs from the empty string, although clean_text turns both into absent.
const OptText kNone = std::nullopt;

TEST(Conversions, CleanTextTrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    OptText in;
    OptText out;
  };
  // White space is trimmed from both ends, and a result that ends up empty becomes absent, as the
  // no-break spaces show. Letters with diacritics pass through unchanged.
  const Case cases[] = {
      {kNone, kNone},
      {"", kNone},
      {"  Ala\r\n", "Ala"},
      {"\u00A0\u00A0", kNone},
      {"\u3000x y\u2029", "x y"},
      {"\t\v\f a\u0085", "a"},
      {"\u200Bz", "\u200Bz"},  // zero width space is not white space
      {"Żółw", "Żółw"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in), c.out) << c.in.value_or("<none>");
}

TEST(Conversions, LegacyFlags) {
  struct Case {
    OptText in;
    std::optional<bool> out;
  };
  // True and false come from 1/0, T/F, Y/N and tak/nie after trimming, with either letter case, as
  // y, f, N, Tak and tak show. English words such as TRUE, yes and no, other digits, blank text
  // and longer words such as TAKK all give no value.
  const Case cases[] = {
      {"1", true},
      {"T", true},
      {"y", true},
      {" tak ", true},
      {"Tak", true},
      {"0", false},
      {"f", false},
      {"N", false},
      {"Nie", false},
      {"TRUE", std::nullopt},
      {"FALSE", std::nullopt},
      {"YES", std::nullopt},
      {"no", std::nullopt},
      {"2", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {kNone, std::nullopt},
      {"ť", std::nullopt},
      {"TAKK", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_legacy_flag(c.in), c.out) << c.in.value_or("<none>");
  }
}

TEST(Conversions, JoinDateTime) {
  struct Case {
    OptText date;
    OptText time;
    OptText out;
  };
  // The time is trimmed and cut at its first dot, so fractions are dropped. For example,
  // '10:20:30.1234' gives 10:20:30, '.5' leaves nothing after the T, and '10:20 .5' gives 10:20
  // because the part before the dot is trimmed again. An absent or blank time gives midnight, and
  // an absent or blank date gives no value.
  const Case cases[] = {
      {"2024-03-01", "10:20:30.1234", "2024-03-01T10:20:30"},
      {"2024-03-01", kNone, "2024-03-01T00:00:00"},
      {"2024-03-01", "   ", "2024-03-01T00:00:00"},
      {"2024-03-01", ".5", "2024-03-01T"},
      {" 2024-03-01 ", " 10:20:30 ", "2024-03-01T10:20:30"},
      {"2024-03-01", "10:20 .5", "2024-03-01T10:20"},
      {kNone, "10:20:30", kNone},
      {"  ", "10:20:30", kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_date_time(c.date, c.time), c.out)
        << c.date.value_or("<none>") << " / " << c.time.value_or("<none>");
  }
}

TEST(Conversions, CompositeIdAndCurrency) {
  // The parts are joined with a dash and are not trimmed; an absent part contributes nothing, so
  // two absent parts give just the dash.
  EXPECT_EQ(composite_id("3", kNone), "3-");
  EXPECT_EQ(composite_id(kNone, kNone), "-");
  EXPECT_EQ(composite_id(" a", "b "), " a-b ");
  EXPECT_EQ(currency_or_pln(kNone), "PLN");
  EXPECT_EQ(currency_or_pln("EUR"), "EUR");
}

// The library's fixed form wrote large doubles with their exact binary digits (1e23 as
// 99999999999999991611392), which do not read back as the shortest text does.
TEST(Conversions, DoublesAreTheShortestRoundTripTextInPositionalForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1e23, "100000000000000000000000"},
      {12.5, "12.5"},
      {100.0, "100"},
      {1e-7, "0.0000001"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {123456.789, "123456.789"},
      {5e-324, nullptr},  // "0." and 323 zeros before the 5: checked below
      {1.7976931348623157e308, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    // Every output must read back to the same double through strtod and must contain no exponent.
    append_double(out, c.value);
    if (c.text) {
      EXPECT_EQ(out, c.text);
    }
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
    EXPECT_EQ(out.find('e'), std::string::npos) << out;
  }
  // The smallest denormal needs 323 zeros after the point, which is too long to spell out in the
  // table.
  std::string smallest;
  append_double(smallest, 5e-324);
  EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace velmora::extract
