/*
 * Checks the Posnet command builders and the frame format byte for byte. A frame is STX, the
 * command name, tab-ended fields each with a two-letter key, '#', four hex digits of CRC and ETX.
 * The file also covers the cashier and NIP footer setup, cleanup of line names, VAT slot mapping,
 * quantity formatting, pulling the buyer NIP out of a tax id, the printable trace form, and reply
 * parsing, which checks the frame bounds and the checksum.
 */
#include <gtest/gtest.h>

#include "fiscal/posnet_commands.h"
#include "fiscal/posnet_protocol.h"

namespace velmora::fiscal {
namespace {

// Frames a built command so it can be compared against a whole golden frame, checksum included.
std::string frame_of(const PosnetCommand& command) {
  return posnet_frame(command.name, command.parameters);
}

// Golden frames with checksums worked out apart from the driver's code.
TEST(PosnetFrames, EveryCommandOfAReceiptIsFramedByteForByte) {
  // The five Line fields reach the frame as na, il, pr, wa and vt. Here quantity "2" becomes
  // il2.000 and rate "8" becomes vt1.
  Line feed{"Karma dla psa", "2", 1250, 2500, "8"};
  Line vaccine{"Szczepienie wścieklizna", "1", 8000, 8000, "23"};
  // The cashier is trimmed. With a NIP, cn is "NIP" and cc holds the NIP, then the cashier.
  // Payment types map cash to 0, card to 2 and transfer to 8; deposit and prepayment both map to 6
  // and add a na label. A voucher is framed exactly like cash. trend sends the total in both to
  // and fp.
  const std::pair<PosnetCommand, std::string> cases[] = {
      {*posnet_ftrcfg(" Anna Nowak ", std::nullopt),
       "\x02"
       "ftrcfg\tca0\tccAnna Nowak\t#2F85\x03"},
      {*posnet_ftrcfg("Anna Nowak", std::string("5260250274")),
       "\x02"
       "ftrcfg\tca0\tcnNIP\tcc5260250274 Anna Nowak\t#57B3\x03"},
      {posnet_trinit(),
       "\x02"
       "trinit\tbm0\t#4825\x03"},
      {posnet_trline(feed),
       "\x02"
       "trline\tnaKarma dla psa\tvt1\tpr1250\tst0\twa2500\til2.000\t#967B\x03"},
      {posnet_trline(vaccine),
       "\x02"
       "trline\tnaSzczepienie wścieklizna\tvt0\tpr8000\tst0\twa8000\til1.000\t#4B90\x03"},
      {posnet_trnipset("5260250274"),
       "\x02"
       "trnipset\tni5260250274\t#B00A\x03"},
      {posnet_trpayment({"cash", 10500}),
       "\x02"
       "trpayment\tty0\twa10500\t#0F65\x03"},
      {posnet_trpayment({"card", 10500}),
       "\x02"
       "trpayment\tty2\twa10500\t#D1EF\x03"},
      {posnet_trpayment({"transfer", 500}),
       "\x02"
       "trpayment\tty8\twa500\t#1100\x03"},
      {posnet_trpayment({"deposit", 500}),
       "\x02"
       "trpayment\tty6\twa500\tnaKaucja\t#9984\x03"},
      {posnet_trpayment({"prepayment", 500}),
       "\x02"
       "trpayment\tty6\twa500\tnaPrzedplata\t#B546\x03"},
      {posnet_trpayment({"voucher", 10500}),
       "\x02"
       "trpayment\tty0\twa10500\t#0F65\x03"},
      {posnet_trend(10500),
       "\x02"
       "trend\tto10500\tfp10500\t#C1F6\x03"},
      {posnet_prncancel(),
       "\x02"
       "prncancel\t#6B3B\x03"},
      {posnet_scnt(),
       "\x02"
       "scnt\t#E484\x03"},
      {posnet_sdev(),
       "\x02"
       "sdev\t#233A\x03"},
  };
  // The command name labels which golden frame differs.
  for (const auto& [command, frame] : cases) EXPECT_EQ(frame_of(command), frame) << command.name;
}

// 0x31C3 is the usual CRC-16/XMODEM check value for "123456789", and an empty input gives 0. The
// sum covers the name and fields up to the last tab, not STX or '#'. That is why "4825" here
// equals the checksum in the trinit golden frame.
TEST(PosnetFrames, ChecksumIsCrc16Xmodem) {
  EXPECT_EQ(posnet_crc("123456789"), 0x31C3);
  EXPECT_EQ(posnet_crc(""), 0);
  EXPECT_EQ(posnet_crc_text("trinit\tbm0\t"), "4825");
}

// ftrcfg returns an optional: a cashier of only spaces and tabs, with no NIP, yields nullopt, so
// no configuration command is sent.
TEST(PosnetFrames, TransactionConfigurationCases) {
  // A blank cashier without a NIP sends nothing at all.
  EXPECT_FALSE(posnet_ftrcfg(" \t ", std::nullopt).has_value());
  // With a NIP the footer carries it alone when the cashier is blank.
  auto nip_only = posnet_ftrcfg("  ", std::string("1234567890"));
  ASSERT_TRUE(nip_only);
  // With a blank cashier, cc holds the NIP with no trailing space.
  EXPECT_EQ(nip_only->parameters, (PosnetFields{{"ca", "0"}, {"cn", "NIP"}, {"cc", "1234567890"}}));
  // The footer line is cut to 32 characters, the cashier alone too.
  auto long_footer = posnet_ftrcfg("Aleksandra Wierzbicka-Kowalczyk", std::string("1234567890"));
  // 10 digits, a space and 21 letters make exactly 32 characters, and the rest of the name is
  // dropped.
  EXPECT_EQ(long_footer->parameters.back().second, "1234567890 Aleksandra Wierzbicka");
  auto long_cashier = posnet_ftrcfg("Aleksandra Wierzbicka-Kowalczykówna", std::nullopt);
  // The cut counts characters, not bytes: "ó" is the 32nd character even though it takes two bytes
  // in UTF-8.
  EXPECT_EQ(long_cashier->parameters.back().second, "Aleksandra Wierzbicka-Kowalczykó");
}

TEST(PosnetFrames, LineNamesAreCleanedAndCut) {
  // The leading tab and trailing space are trimmed and the BEL byte is removed. The name is then
  // cut to 40 characters, with "ó" counted as one, which ends the text at "opako".
  Line line{"\tKarma\x07 premium dla kotów starszych, opakowanie 10 kg ", "1", 100, 100, "5"};
  auto command = posnet_trline(line);
  EXPECT_EQ(command.parameters[0].second, "Karma premium dla kotów starszych, opako");
  // Rate "5" maps to slot "2".
  EXPECT_EQ(command.parameters[1].second, "2");
  Line blank{"  ", "1", 100, 100, "5"};
  // A name that is blank after trimming becomes "Pozycja".
  EXPECT_EQ(posnet_trline(blank).parameters[0].second, "Pozycja");
}

// Only the exact lowercase rates 23, 8, 5, 0, zw and np have their own slots. "7", "ZW" and an
// empty rate all get slot "0", the same slot as 23.
TEST(PosnetFrames, VatRatesMapToPrinterSlots) {
  const std::pair<const char*, const char*> cases[] = {
      {"23", "0"}, {"8", "1"}, {"5", "2"},  {"0", "3"}, {"zw", "4"},
      {"np", "5"}, {"7", "0"}, {"ZW", "0"}, {"", "0"},
  };
  for (const auto& [rate, slot] : cases) EXPECT_EQ(posnet_vat_code(rate), slot) << rate;
}

// Spaces are trimmed, a comma works as the decimal point, a plus sign and leading zeros are
// dropped, and a bare leading or trailing point is accepted. Rounding is half-up to three
// decimals: 1.2345 gives 1.235, while 1.23449 gives 1.234 because the dropped part is below half.
// 9.9995 carries over to 10.000. The 21-digit integer part is kept exactly. Text that is
// malformed, negative, zero or in exponent form falls back to 1.000. "0.0004" gives 0.000, though,
// so the zero check looks at the input, not at the rounded result.
TEST(PosnetFrames, QuantitiesHaveThreeDecimalsRoundedHalfUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"2", "2.000"},
      {"0,5", "0.500"},
      {" 1.25 ", "1.250"},
      {"+3", "3.000"},
      {"0.0005", "0.001"},
      {"0.0004", "0.000"},
      {"1.2345", "1.235"},
      {"1.23449", "1.234"},
      {"9.9995", "10.000"},
      {"007.5", "7.500"},
      {".5", "0.500"},
      {"5.", "5.000"},
      {"123456789012345678901.5", "123456789012345678901.500"},
      {"abc", "1.000"},
      {"-2", "1.000"},
      {"0", "1.000"},
      {"0.000", "1.000"},
      {"", "1.000"},
      {"1.2.3", "1.000"},
      {"1e3", "1.000"},
      {".", "1.000"},
      {"-0.5", "1.000"},
      {"1,5,0", "1.000"},
  };
  for (const auto& [quantity, text] : cases) {
    EXPECT_EQ(posnet_quantity_text(quantity), text) << quantity;
  }
}

// A NIP is returned only when the second argument asks for one or buyer_tax_id_required is set. It
// is made of the digits alone, so "PL 526-025-02-74 " becomes 5260250274. A tax id with no digits,
// or no tax id at all, gives none.
TEST(PosnetFrames, BuyerNipIsTheDigitsOfTheTaxIdWhenAskedFor) {
  Payload payload;
  payload.buyer_tax_id = "PL 526-025-02-74 ";
  EXPECT_FALSE(posnet_buyer_nip(payload, false));
  EXPECT_EQ(posnet_buyer_nip(payload, true), "5260250274");
  payload.buyer_tax_id_required = true;
  EXPECT_EQ(posnet_buyer_nip(payload, false), "5260250274");
  payload.buyer_tax_id = "brak";
  EXPECT_FALSE(posnet_buyer_nip(payload, true));
  payload.buyer_tax_id.reset();
  EXPECT_FALSE(posnet_buyer_nip(payload, true));
}

// STX, TAB and ETX are shown by name. Any other control byte, 0x7F, or byte of a UTF-8 sequence is
// shown as two uppercase hex digits. Printable ASCII and spaces pass through unchanged.
TEST(PosnetFrames, PrintableFormNamesControlBytes) {
  EXPECT_EQ(posnet_frame_text(posnet_frame("trinit", {{"bm", "0"}})),
            "[STX]trinit[TAB]bm0[TAB]#4825[ETX]");
  EXPECT_EQ(posnet_frame_text("a\x15\x7f\xc5\x82z~ "), "a[15][7F][C5][82]z~ ");
}

// The first tab-separated piece is the command name, and each later piece splits into a two-letter
// key and a value. Empty pieces and the one-letter piece "x" are dropped, while "pc" is kept with
// an empty value.
TEST(PosnetReplies, SplitsNameAndFields) {
  auto reply = posnet_response_fields("scnt\thn12\t\tx\tbt345\tpc");
  EXPECT_EQ(reply.name, "scnt");
  EXPECT_EQ(reply.fields, (PosnetFields{{"hn", "12"}, {"bt", "345"}, {"pc", ""}}));
}

// Bytes before STX (here NAK and "junk") and after ETX are ignored, and the checksum is compared
// without regard to case.
TEST(PosnetReplies, ParsesFramesAndRefusesBrokenOnes) {
  std::string good = posnet_frame("scnt", {{"bt", "17"}});
  auto upper_crc = posnet_crc_text("scnt\tbt17\t");

  auto parsed = posnet_parse_reply("\x15junk" + good + "tail");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->name, "scnt");
  EXPECT_EQ(parsed->fields, (PosnetFields{{"bt", "17"}}));

  std::string lowered = good;
  // Lowercases the four hex digits that sit between '#' and ETX.
  for (size_t i = good.size() - 5; i < good.size() - 1; ++i) lowered[i] = std::tolower(lowered[i]);
  EXPECT_TRUE(posnet_parse_reply(lowered).ok()) << lowered;

  // Errors checked: no STX at all; an ETX only before the STX; no '#'; and a wrong checksum. The
  // wrong-checksum message gives the received sum first and the computed one second. A fifth digit
  // counts as a mismatch, not as extra text to cut off.
  const std::pair<std::string, std::string> broken[] = {
      {"scnt\tbt17\t#ABCD\x03", "Brak poczatku ramki"},
      {"", "Brak poczatku ramki"},
      {"\x03\x02scnt\t#E484", "Brak konca ramki"},
      {"\x02scnt\tbt17\t\x03", "Ramka bez sumy kontrolnej"},
      {"\x02scnt\tbt17\t#0000\x03",
       "Zla suma kontrolna odpowiedzi (0000 zamiast " + upper_crc + ")"},
      {"\x02scnt\tbt17\t#" + upper_crc + "0\x03",
       "Zla suma kontrolna odpowiedzi (" + upper_crc + "0 zamiast " + upper_crc + ")"},
      {"\x02scnt\t#\x03", "Zla suma kontrolna odpowiedzi ( zamiast E484)"},
  };
  for (const auto& [bytes, text] : broken) {
    auto reply = posnet_parse_reply(bytes);
    ASSERT_FALSE(reply.ok()) << posnet_frame_text(bytes);
    EXPECT_EQ(reply.error(), text);
  }
}

// Checksum bytes that are not valid UTF-8 become U+FFFD in the error text.
TEST(PosnetReplies, ChecksumTextFromThePrinterStaysValidUtf8) {
  auto reply = posnet_parse_reply("\x02scnt\t#\xff\xfe\x03");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Zla suma kontrolna odpowiedzi (\uFFFD\uFFFD zamiast E484)");
}

// Only the last '#' starts the checksum, so a '#' inside a field value stays part of that field.
TEST(PosnetReplies, TheLastHashMarksTheChecksum) {
  std::string body = "sdev\tnmA#B\t";
  auto reply = posnet_parse_reply("\x02" + body + "#" + posnet_crc_text(body) + "\x03");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*posnet_field(reply->fields, "nm"), "A#B");
}

}  // namespace
}  // namespace velmora::fiscal
