/*
 * Pins the Elzab command builders and status parsers to exact bytes and messages. The cases cover
 * escape commands, total and line frames, 28-byte ASCII item names, quantity parsing into digits
 * and decimal places, VAT rate lookup by slot, and the order of line validation. They also cover
 * hex tracing, which status problem is reported, and the rate answer. Each test runs a table of
 * inputs against expected outputs, so a new case is one more row.
 */
#include "fiscal/elzab_commands.h"

#include <gtest/gtest.h>

#include "fiscal/elzab_status.h"

namespace velmora::fiscal {
namespace {

using namespace std::string_literals;

// Builds bytes from ints, so values above 0x7F can be listed without char literals.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Space-pads a name to the 28-byte item name width; callers pass at most 28 bytes.
std::string padded(std::string name) { return name + std::string(28 - name.size(), ' '); }

// Golden bytes worked out by hand from the protocol's tables.
TEST(ElzabCommands, EverySequenceIsWrittenByteForByte) {
  // Totals are four bytes, low byte first: 1250 is 0x04E2, giving E2 04 00 00, and the 0xA1B2C3D4
  // row confirms the order. In a line frame the padded name is followed by a zero byte, the
  // quantity digits in four bytes, the decimal count, the unit text, the price in four bytes, then
  // 0x1B with the rate code and the line total in four bytes; 1999 and 2999 give CF 07 and B7 0B.
  const std::pair<std::string, std::string> cases[] = {
      {elzab_esc_command(elzab_command::kStatusT), bytes({0x1B, 0x54})},
      {elzab_esc_command(elzab_command::kStatusU), bytes({0x1B, 0x55})},
      {elzab_esc_command(elzab_command::kVatRates), bytes({0x1B, 0xD1})},
      {elzab_esc_command(elzab_command::kBeginReceipt), bytes({0x1B, 0x21})},
      {elzab_esc_command(elzab_command::kEndReceipt), bytes({0x1B, 0x24})},
      {elzab_esc_total_frame(1250), bytes({0x1B, 0x07, 0xE2, 0x04, 0x00, 0x00})},
      {elzab_esc_total_frame(0xA1B2C3D4), bytes({0x1B, 0x07, 0xD4, 0xC3, 0xB2, 0xA1})},
      // Kot at 12.50 zł, quantity 1, rate code 1.
      {elzab_esc_line_frame("Kot", {1, 0}, 1250, 1, 1250),
       bytes({0x1B, 0x06, 0x20}) + "Kot.." + std::string(23, ' ') +
           bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00}) + "szt." +
           bytes({0xE2, 0x04, 0x00, 0x00, 0x1B, 0x01, 0xE2, 0x04, 0x00, 0x00})},
      // 1,5 of a line at 19.99 zł: 15 digits, one of them a decimal.
      {elzab_esc_line_frame("Karma dla psa", {15, 1}, 1999, 6, 2999),
       bytes({0x1B, 0x06, 0x20}) + padded("Karma dla psa") +
           bytes({0x00, 0x0F, 0x00, 0x00, 0x00, 0x01}) + "szt." +
           bytes({0xCF, 0x07, 0x00, 0x00, 0x1B, 0x06, 0xB7, 0x0B, 0x00, 0x00})},
  };
  for (const auto& [built, golden] : cases) {
    // Comparing hex traces instead of raw strings makes a mismatch readable in the failure output.
    EXPECT_EQ(trace_hex_text(built), trace_hex_text(golden));
  }
  EXPECT_EQ(elzab_esc_line_frame("Kot", {1, 0}, 1250, 1, 1250).size(), kElzabLineFrameBytes);
}

TEST(ElzabCommands, NamesArePlainAsciiOfTwentyEightBytes) {
  // Names shorter than five characters are filled with dots to five, then spaces pad them to 28.
  // Polish letters lose their diacritics, slashes become spaces, surrounding blanks and control
  // bytes are trimmed, and an all-blank name becomes "Pozycja". A character with no ASCII form
  // becomes '?', and a longer name is cut at 28 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"Kot", "Kot.."},
      {"Pies", "Pies."},
      {"Żółć/Łąka", "Zolc Laka"},
      {"  \tKarma\x07 ", "Karma"},
      {"   ", "Pozycja"},
      {"€5", "?5..."},
      {"/ab/", "ab..."},  // slashes turn to spaces, which are then trimmed
      {"Szczepienie przeciw wsciekliznie psa", "Szczepienie przeciw wsciekli"},
      {"Ąąąąąąąąąąąąąąąąąąąąąąąąąąąąąąąą", std::string(1, 'A') + std::string(27, 'a')},
  };
  for (const auto& [name, expected] : cases) {
    std::string built = elzab_esc_item_name(name);
    EXPECT_EQ(built, padded(expected)) << name;
    EXPECT_EQ(built.size(), kElzabNameBytes);
  }
}

TEST(ElzabCommands, QuantitiesBecomeDigitsAndDecimals) {
  // Comma and dot both separate decimals, surrounding spaces and a leading plus are accepted, and
  // leading zeros and trailing fractional zeros are dropped: "0012.3400" gives 1234 with 2
  // decimals. The digits may reach the full unsigned 32-bit range, as "4294967295" and
  // "42949.6729" show.
  const std::pair<const char*, ElzabQuantity> cases[] = {
      {"1", {1, 0}},
      {"2", {2, 0}},
      {"1,5", {15, 1}},
      {"1,50", {15, 1}},
      {"0.005", {5, 3}},
      {"1.00000", {1, 0}},
      {" 3 ", {3, 0}},
      {"+2", {2, 0}},
      {".5", {5, 1}},
      {"1.", {1, 0}},
      {"0012.3400", {1234, 2}},
      {"4294967295", {4294967295u, 0}},
      {"42949.6729", {429496729, 4}},
  };
  for (const auto& [text, expected] : cases) {
    auto quantity = elzab_esc_quantity(text);
    ASSERT_TRUE(quantity.ok()) << text << ": " << quantity.error();
    EXPECT_EQ(*quantity, expected) << text;
  }
}

TEST(ElzabCommands, QuantitiesThePrinterCannotTakeAreRefused) {
  // Text with no digits, more than four decimals (0.00001) or digits past 4294967295 is out of
  // range. Zero or a minus sign asks for a positive value. Malformed text, including twenty
  // digits, is unreadable. Each message repeats the text exactly as received.
  const std::pair<const char*, const char*> cases[] = {
      {"0.00001", "Ilosc 0.00001 poza zakresem drukarki."},
      {".", "Ilosc . poza zakresem drukarki."},
      {"", "Ilosc  poza zakresem drukarki."},
      {" ,0 ", "Ilosc  ,0  poza zakresem drukarki."},  // shown as received
      {"-1", "Ilosc -1 musi byc dodatnia."},
      {"0", "Ilosc 0 musi byc dodatnia."},
      {"0,000", "Ilosc 0,000 musi byc dodatnia."},
      {"-.5", "Ilosc -.5 musi byc dodatnia."},
      {"abc", "Nieczytelna ilosc: abc"},
      {"1.2.3", "Nieczytelna ilosc: 1.2.3"},
      {"+", "Nieczytelna ilosc: +"},
      {"+-1", "Nieczytelna ilosc: +-1"},
      {"1 5", "Nieczytelna ilosc: 1 5"},
      {"99999999999999999999", "Nieczytelna ilosc: 99999999999999999999"},
      // Digits that do not fit the printer's 4-byte field.
      {"4294967296", "Ilosc 4294967296 poza zakresem drukarki."},
      {"429496.7296", "Ilosc 429496.7296 poza zakresem drukarki."},
  };
  for (const auto& [text, message] : cases) {
    auto quantity = elzab_esc_quantity(text);
    ASSERT_FALSE(quantity.ok()) << text;
    EXPECT_EQ(quantity.error(), message);
  }
}

TEST(ElzabCommands, RatesAreLookedUpInTheSlotsInTheirOrder) {
  // Slots 0 to 6; 8 % is in slots 1 and 4.
  const ElzabVatRates rates = {2300, 800, 500, 0, 800, kElzabExemptRate, 6500};
  const std::pair<const char*, int> found[] = {
      {"23", 1}, {"+23", 1}, {"023", 1}, {"8", 2}, {"5", 3}, {"0", 4}, {"zw", 7}, {"65", 5},
  };
  // Lookup takes the first slot holding the rate: 8 gives code 2 although slot 4 also holds 800.
  for (const auto& [rate, code] : found) {
    auto letter = elzab_esc_vat_letter(rate, rates);
    ASSERT_TRUE(letter.ok()) << rate << ": " << letter.error();
    EXPECT_EQ(*letter, code) << rate;
  }
  // Only unsigned whole percents with an optional plus and leading zeros are read, and "zw" only
  // in lower case. Rate text that fails this is unsupported, and so is a rate whose hundredfold
  // exceeds 16 bits. 655 gives 65500, which fits, so it is reported as a rate the printer lacks.
  const std::pair<const char*, const char*> refused[] = {
      {"np", "Stawka np nieobslugiwana przez drukarke."},
      {"", "Stawka  nieobslugiwana przez drukarke."},
      {"+", "Stawka + nieobslugiwana przez drukarke."},
      {"-5", "Stawka -5 nieobslugiwana przez drukarke."},
      {"ZW", "Stawka ZW nieobslugiwana przez drukarke."},
      {"23.0", "Stawka 23.0 nieobslugiwana przez drukarke."},
      {" 23", "Stawka  23 nieobslugiwana przez drukarke."},
      {"65536", "Stawka 65536 nieobslugiwana przez drukarke."},
      // A hundredfold past 16 bits would wrap onto another rate (656 onto 0.64 %).
      {"656", "Stawka 656 nieobslugiwana przez drukarke."},
      {"7", "Drukarka nie ma zaprogramowanej stawki 7%."},
      {"655", "Drukarka nie ma zaprogramowanej stawki 655%."},
  };
  for (const auto& [rate, message] : refused) {
    auto letter = elzab_esc_vat_letter(rate, rates);
    ASSERT_FALSE(letter.ok()) << rate;
    EXPECT_EQ(letter.error(), message);
  }
  // With no exempt marker in any slot, "zw" is reported as a rate the printer lacks, not as an
  // unsupported one.
  const ElzabVatRates no_exempt = {2300, 800, 500, 0, 0, 0, 0};
  EXPECT_EQ(elzab_esc_vat_letter("zw", no_exempt).error(),
            "Drukarka nie ma zaprogramowanej stawki zw%.");
  const ElzabVatRates wrapped = {64, 0, 0, 0, 0, 0, 0};
  // Even a printer holding 0.64 % must not match 656, which shows the range check runs before the
  // slot lookup.
  EXPECT_FALSE(elzab_esc_vat_letter("656", wrapped).ok());
}

TEST(ElzabCommands, LinesAreCheckedQuantityFirstThenRateThenAmounts) {
  const ElzabVatRates rates = {2300, 800, 500, 0, 0, kElzabExemptRate, 0};
  struct Case {
    Line line;
    const char* message;
  };
  // Each row is valid up to the field that fails, and the first row's "np" rate would fail too,
  // which proves quantity is checked first. Amounts are in hundredths: 4294967296 is one past four
  // bytes and is shown as 42949672.96. A zero, negative or oversized value in either amount field
  // fails the line.
  const Case cases[] = {
      {{"Kot", "-1", 0, 0, "np"}, "Ilosc -1 musi byc dodatnia."},
      {{"Kot", "1", 0, 0, "np"}, "Stawka np nieobslugiwana przez drukarke."},
      {{"Kot", "1", 0, 1250, "23"}, "Pozycja z kwota zero albo ujemna."},
      {{"Kot", "1", 1250, -1250, "23"}, "Pozycja z kwota zero albo ujemna."},
      {{"Kot", "1", 4294967296, 4294967296, "23"}, "Kwota 42949672.96 poza zakresem drukarki."},
      {{"Kot", "2", 1250, 4294967296, "23"}, "Kwota 42949672.96 poza zakresem drukarki."},
  };
  for (const auto& c : cases) {
    auto frame = elzab_esc_prepare_line(c.line, rates);
    ASSERT_FALSE(frame.ok()) << c.message;
    EXPECT_EQ(frame.error(), c.message);
  }
  // The largest four-byte amounts pass, and the prepared frame equals a direct build with quantity
  // {1, 0} and code 7 for "zw".
  auto frame = elzab_esc_prepare_line({"Kot", "1", 4294967295, 4294967295, "zw"}, rates);
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(*frame, elzab_esc_line_frame("Kot", {1, 0}, 4294967295u, 7, 4294967295u));
}

// Bytes are joined by single spaces with no trailing space, and empty input gives empty text.
TEST(ElzabCommands, TraceShowsBytesAsUpperCaseHex) {
  EXPECT_EQ(trace_hex_text(""), "");
  EXPECT_EQ(trace_hex_text("\x1B\x21"), "1B 21");
  EXPECT_EQ(trace_hex_text("\x00\xff\x0a"s), "00 FF 0A");
}

TEST(ElzabStatus, TheFirstProblemInOrderIsTheOneTold) {
  // After the no-problem rows, each row clears one bit of the row before it. The expected message
  // therefore moves down a fixed order, and only the first problem present is reported.
  const std::tuple<uint8_t, uint8_t, const char*> cases[] = {
      {0x00, 0x00, nullptr},
      {0xF5, 0xB9, nullptr},  // every other bit is no problem
      {0x00, 0x02, "Brak papieru albo podniesiona glowica."},
      {0x0A, 0x46, "Brak papieru albo podniesiona glowica."},
      {0x0A, 0x44, "Awaria mechanizmu drukujacego."},
      {0x0A, 0x40, "Brak raportu dobowego za poprzedni dzien: drukarka nie wystawi paragonu."},
      {0x02, 0x40, "Drukarka ma w pamieci niedokonczony dokument."},
      {0x00, 0x40, "Wydruk zatrzymany z braku papieru."},
  };
  for (const auto& [t, u, text] : cases) {
    auto problem = elzab_status_problem({t, u});
    if (!text) {
      EXPECT_FALSE(problem) << int(t) << " " << int(u);
    } else {
      ASSERT_TRUE(problem) << text;
      EXPECT_EQ(*problem, text);
    }
  }
}

TEST(ElzabStatus, RatesAreSevenBigEndianValues) {
  // Seven two-byte values with the high byte first: 0x08FC is 2300 and 0x0320 is 800. An answer of
  // 13 bytes is one short and is refused.
  auto rates = elzab_esc_parse_vat_rates(
      bytes({0x08, 0xFC, 0x03, 0x20, 0x01, 0xF4, 0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0x00, 0x01}));
  ASSERT_TRUE(rates.ok());
  EXPECT_EQ(*rates, (ElzabVatRates{2300, 800, 500, 0, kElzabExemptRate, 0xFFFF, 1}));
  auto short_answer = elzab_esc_parse_vat_rates(std::string(13, '\0'));
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error(), "Drukarka nie oddala stawek VAT.");
}

}  // namespace
}  // namespace velmora::fiscal
