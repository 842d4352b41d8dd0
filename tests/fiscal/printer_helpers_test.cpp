/*
 * Tests the payment-splitting and text helpers shared by the printer drivers. With no parts given,
 * check_payment_parts returns one part covering the total, using the given method or cash. Given
 * parts come back unchanged only when they add up to the total; otherwise the error shows both
 * amounts formatted by format_grosze. The remaining tests pin down name cleaning, cutting by
 * character, ASCII folding, trace joining and byte copying.
 */
#include "fiscal/printer_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora::fiscal {
namespace {

// Fills only the total, the parts and the optional method of an otherwise default payload.
Payload paying(int64_t total, std::vector<PaymentPart> payments,
               std::optional<std::string> method = std::nullopt) {
  Payload payload;
  payload.total_gross = total;
  payload.payments = std::move(payments);
  payload.payment_method = std::move(method);
  return payload;
}

TEST(PaymentParts, SingleMethodCoversTheWholeTotal) {
  // No parts and no method: a single cash part carries the whole total.
  auto cash = check_payment_parts(paying(5001, {}));
  ASSERT_TRUE(cash.ok());
  ASSERT_EQ(cash->size(), 1u);
  EXPECT_EQ((*cash)[0].method, "cash");
  EXPECT_EQ((*cash)[0].amount, 5001);

  auto card = check_payment_parts(paying(0, {}, "card"));
  ASSERT_TRUE(card.ok());
  EXPECT_EQ((*card)[0].method, "card");
  EXPECT_EQ((*card)[0].amount, 0);  // the driver's own checks decide
}

TEST(PaymentParts, GivenPartsPassUnchangedWhenTheyAddUp) {
  // When parts are given, the payload's method "transfer" is ignored.
  auto parts = check_payment_parts(paying(5000, {{"card", 3000}, {"cash", 2000}}, "transfer"));
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].method, "card");
  EXPECT_EQ((*parts)[1].amount, 2000);
}

TEST(PaymentParts, RefusesPartsThatDoNotMatchTheTotal) {
  struct Case {
    int64_t total;
    std::vector<PaymentPart> parts;
    const char* text;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The mismatch text appears even when the two shown amounts are equal. A lone zero part against
  // a zero total is refused. So is 15.00 plus -5.00 against 10.00, so a negative part fails
  // despite the matching sum. Two int64 maxima give 18446744073709551614 grosze, shown as
  // 184467440737095516.14, so the sum is taken without wrapping.
  const Case cases[] = {
      {5001,
       {{"cash", 3000}, {"card", 2000}},
       "Formy platnosci (50.00) nie zgadzaja sie z kwota paragonu (50.01)"},
      {0, {{"cash", 0}}, "Formy platnosci (0.00) nie zgadzaja sie z kwota paragonu (0.00)"},
      {1000,
       {{"cash", 1500}, {"card", -500}},
       "Formy platnosci (10.00) nie zgadzaja sie z kwota paragonu (10.00)"},
      // The sum of huge parts does not wrap around into a match.
      {-2,
       {{"cash", max}, {"card", max}},
       "Formy platnosci (184467440737095516.14) nie zgadzaja sie z kwota paragonu (-0.02)"},
  };
  for (const auto& c : cases) {
    auto parts = check_payment_parts(paying(c.total, c.parts));
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), c.text);
  }
}

// The result always has two decimals and a leading minus. The int64 minimum, -9223372036854775808
// grosze, is formatted without overflow.
TEST(Helpers, FormatsGrosze) {
  const std::pair<int64_t, const char*> cases[] = {
      {123456, "1234.56"}, {5, "0.05"},
      {-250, "-2.50"},     {0, "0.00"},
      {100, "1.00"},       {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& [grosze, text] : cases) EXPECT_EQ(format_grosze(grosze), text) << grosze;
}

// Trims ASCII and Unicode white space and drops C0, DEL and C1 controls, falling back to "Pozycja"
// when nothing is left. It then cuts to the limit in characters: trimming comes first, so a
// 12-character cut keeps the space after "Szczepionka".
TEST(Helpers, PreparesItemNames) {
  EXPECT_EQ(prepare_item_name("  \tKarma\x07 ", 40), "Karma");
  EXPECT_EQ(prepare_item_name("   ", 40), "Pozycja");
  EXPECT_EQ(prepare_item_name("\x01\x7f", 40), "Pozycja");
  EXPECT_EQ(prepare_item_name("Żółta\u0085 miska", 40), "Żółta miska");  // C1 control dropped
  EXPECT_EQ(prepare_item_name("  Szczepionka przeciw wściekliźnie ", 12), "Szczepionka ");
  EXPECT_EQ(prepare_item_name("\u00a0ąę\u00a0", 1), "ą");  // Unicode white space trimmed
}

// Counts code points, not bytes: "żó" is four bytes and "€" three.
TEST(Helpers, TakesWholeCharacters) {
  EXPECT_EQ(take_chars("żółw", 2), "żó");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("€x", 1), "€");
  EXPECT_EQ(take_chars("abc", 0), "");
}

// Polish letters fold to their base letters and any other non-ASCII character to "?". Slash, CR,
// LF and backslash each become a space, while a tab is kept.
TEST(Helpers, FoldsTextToPrinterAscii) {
  EXPECT_EQ(printer_ascii("Żółć/Łąka"), "Zolc Laka");
  EXPECT_EQ(printer_ascii("€5"), "?5");
  EXPECT_EQ(printer_ascii("ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż"), "ACELNOSZZ acelnoszz");
  EXPECT_EQ(printer_ascii("a\r\nb\\c\td"), "a  b c\td");
  EXPECT_EQ(printer_ascii("über"), "?ber");
}

TEST(Helpers, JoinsTheTraceWithoutATrailingLineFeed) {
  EXPECT_EQ(printer_trace_text({}), "");
  EXPECT_EQ(printer_trace_text({"> a"}), "> a");
  EXPECT_EQ(printer_trace_text({"> a", "< b"}), "> a\n< b");
}

// copy_to_owned_bytes copies the array and new_byte_buffer only reserves space. push_trace_line
// takes an array and a vector alike.
TEST(Helpers, CopiesAndCollectsBytes) {
  const std::uint8_t frame[] = {0x1B, 0x54};
  auto copy = copy_to_owned_bytes(frame);
  EXPECT_EQ(copy, (std::vector<std::uint8_t>{0x1B, 0x54}));
  auto buffer = new_byte_buffer(64);
  EXPECT_TRUE(buffer.empty());
  EXPECT_GE(buffer.capacity(), 64u);
  std::vector<std::vector<std::uint8_t>> lines;
  push_trace_line(lines, frame);
  push_trace_line(lines, copy);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], copy);
}

}  // namespace
}  // namespace velmora::fiscal
