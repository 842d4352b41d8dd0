/*
 * Pins down, byte for byte, how Elzab Thermal commands are built and framed: the fixed commands,
 * item lines and closings passed through elzab_thermal_frame, and the printable form used in
 * traces. It also covers the helpers that turn receipt values into line fields: quantity text, VAT
 * letter and cashier code. Every check compares against literal expected strings, so any change in
 * layout shows up here.
 */
#include <gtest/gtest.h>

#include "fiscal/elzab_thermal_commands.h"
#include "fiscal/elzab_thermal_protocol.h"

namespace velmora::fiscal {
namespace {

// Golden frames with check digits worked out apart from the driver's code.
TEST(ElzabThermalFrames, EveryCommandOfAReceiptIsFramedByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kThermalStart), "\x1bP1#e88\x1b\\"},
      {std::string(kThermalOpen), "\x1bP0$h83\x1b\\"},
      {std::string(kThermalCancel), "\x1bP0$e8E\x1b\\"},
      {std::string(kThermalLastReceipt), "\x1bP23#sAE\x1b\\"},
      {elzab_thermal_line(1, {"Karma dla psa", "2", 1250, 2500, "8"}),
       "\x1bP1$lKarma dla psa\r2.\rB/12.50/25.00/A9\x1b\\"},
      {elzab_thermal_line(2, {"Szczepienie wścieklizna", "1", 8000, 8000, "23"}),
       "\x1bP2$lSzczepienie wscieklizna\r1.\rA/80.00/80.00/EF\x1b\\"},
      {elzab_thermal_line(3, {" Żwirek dla kota ", "0,5", 1999, 1000, "5"}),
       "\x1bP3$lZwirek dla kota\r0.500\rC/19.99/10.00/8A\x1b\\"},
      {elzab_thermal_cash_close("1An", 10500), "\x1bP1;0$e1An\r105.00/105.00/97\x1b\\"},
      {elzab_thermal_card_close("101", 10500),
       "\x1bP0;0;0;0;0;1;0;0;0;0;0$x101\r\r\r\r105.00/0/0/105.00/0/0/0/0/0/BD\x1b\\"},
  };
  for (const auto& [payload, frame] : cases) {
    EXPECT_EQ(elzab_thermal_frame(payload), frame) << elzab_thermal_frame_text(frame);
  }
  // The error query is a fixed six-byte frame without check digits, unlike what
  // elzab_thermal_frame builds.
  EXPECT_EQ(kThermalErrorQuery, std::string_view("\x1b\x50\x23\x6e\x1b\x5c", 6));
}

TEST(ElzabThermalFrames, LogShowsFramesInPrintableForm) {
  EXPECT_EQ(elzab_thermal_frame_text(elzab_thermal_frame("1#e")), "<ESC>P1#e88<ESC>\\");
  EXPECT_EQ(elzab_thermal_frame_text(kThermalErrorQuery), "<ESC>P#n<ESC>\\");
  // CR shows as <CR> and ESC as <ESC>. Other bytes below space, 0x7F and above appear as uppercase
  // hex in brackets, while space and '~' are kept as they are.
  EXPECT_EQ(elzab_thermal_frame_text(std::string("a\rb\x06\x7f\x80\xff~ ")),
            "a<CR>b[06][7F][80][FF]~ ");
}

TEST(ElzabThermalFrames, LineFieldsFollowTheReceipt) {
  // Names: control characters dropped, trimmed, 40 characters, then plain ASCII where a slash
  // or a line break could not break the frame.
  EXPECT_EQ(elzab_thermal_line(1, {"\tŻółć/Łąka\x07\n", "1", 100, 100, "23"}),
            "1$lZolc Laka\r1.\rA/1.00/1.00/");
  // A blank name becomes "Pozycja"; 5 hundredths prints as "0.05", and rate "0" maps to D.
  EXPECT_EQ(elzab_thermal_line(12, {"  ", "1", 5, 5, "0"}), "12$lPozycja\r1.\rD/0.05/0.05/");
  EXPECT_EQ(elzab_thermal_line(1, {std::string(45, 'x') + "€", "1", 100, 100, "23"}),
            "1$l" + std::string(40, 'x') + "\r1.\rA/1.00/1.00/");
  // Negative amounts keep their sign, as on a discount line: -250 gives "-2.50".
  EXPECT_EQ(elzab_thermal_line(1, {"Rabat", "1", -250, -250, "23"}),
            "1$lRabat\r1.\rA/-2.50/-2.50/");
}

TEST(ElzabThermalFrames, QuantityText) {
  // Whole quantities end in a dot, and fractions get three rounded decimals ("1.2345" gives
  // "1.235", "2.9999" gives "3.000") unless the fraction is zero ("2,000" gives "2."). Comma and
  // dot both work and blanks are trimmed. Zero, negative, empty or unreadable input, an exponent
  // included, becomes "1.".
  const std::pair<const char*, const char*> cases[] = {
      {"3", "3."},       {"1,25", "1.250"},   {"0", "1."},         {"abc", "1."},
      {" 2,000 ", "2."}, {"0,5", "0.500"},    {"1.2345", "1.235"}, {"-2", "1."},
      {"", "1."},        {"2.9999", "3.000"}, {"1e3", "1."},       {"12.", "12."},
  };
  for (const auto& [quantity, text] : cases) {
    EXPECT_EQ(elzab_thermal_quantity_text(quantity), text) << quantity;
  }
}

TEST(ElzabThermalFrames, VatLetters) {
  // Only the exact texts "23", "8", "5" and "0" give A to D, and lowercase "zw" or "np" give Z.
  // Anything else, uppercase "ZW" and "23%" included, falls back to A.
  const std::pair<const char*, char> cases[] = {
      {"23", 'A'}, {"8", 'B'}, {"5", 'C'},  {"0", 'D'}, {"zw", 'Z'},
      {"np", 'Z'}, {"7", 'A'}, {"ZW", 'A'}, {"", 'A'},  {"23%", 'A'},
  };
  for (const auto& [rate, letter] : cases)
    EXPECT_EQ(elzab_thermal_vat_letter(rate), letter) << rate;
}

TEST(ElzabThermalFrames, CashierCode) {
  // The code is "1" plus the first two letters or digits left after folding accents to ASCII and
  // skipping everything else. A single such character gives a two-character code ("Ó" gives "1O"),
  // and none gives "101".
  const std::pair<const char*, const char*> cases[] = {
      {"Łucja", "1Lu"},   {"", "101"}, {"   ", "101"},  {"Anna Nowak", "1An"},
      {"  -x- 7", "1x7"}, {"Ó", "1O"}, {"€€ab", "1ab"}, {"#/!", "101"},
  };
  for (const auto& [cashier, code] : cases) {
    EXPECT_EQ(elzab_thermal_cashier_code(cashier), code) << cashier;
  }
}

}  // namespace
}  // namespace velmora::fiscal
