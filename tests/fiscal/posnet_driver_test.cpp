/*
 * Runs the receipt driver against a printer simulator over both a pty and a TCP link. Each test
 * checks the exact command sequence, the journal the simulator keeps, and the frames recorded in
 * the driver's trace. PosnetBench holds the simulator and a driver connected to it, and each
 * parameterised test gets a fresh bench on the system clock. Faults are queued with inject, which
 * names a command, which later occurrence of it to hit, and the reply to return; they drive paths
 * such as the buyer tax id moving into the footer after the printer refuses it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fiscal/posnet_protocol.h"
#include "posnet_test_bench.h"
#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Sim = test_support::PosnetSimulator;

class PosnetReceipts : public testing::TestWithParam<Transport> {
 protected:
  // GetParam picks the transport, so every test below runs once over a pty and once over TCP.
  PosnetBench bench{GetParam(), system_clock()};
};

// One receipt from the table: the payload and driver arguments, then the commands sent for this
// receipt alone, the payments the journal records, where the tax id ends up and, if checked, the
// footer.
struct ReceiptCase {
  const char* title;
  Payload payload;
  std::string cashier;
  bool print_buyer;
  std::vector<std::string> commands;
  std::vector<Sim::JournalPayment> payments;
  // Set only when the id is printed on the receipt; the expected text has no country prefix,
  // spaces or dashes.
  std::optional<std::string> nip;
  // The footer line from this receipt's configuration; without one the printer keeps its last.
  std::optional<std::string> footer;
};

// A blank cashier sends no ftrcfg, while a named one sends it first. The tax id is sent right
// after the first line, when print_buyer is set or the payload requires it.
std::vector<ReceiptCase> receipt_cases() {
  Payload cash = two_line_visit();
  Payload card = two_line_visit();
  card.payment_method = "card";
  Payload split = two_line_visit();
  // The four amounts add up to 10500, the two-line visit's total. Deposit and prepayment share one
  // type code and differ only by the name sent with them.
  split.payments = {{"card", 5000}, {"cash", 3000}, {"deposit", 1500}, {"prepayment", 1000}};
  Payload buyer = two_line_visit();
  buyer.buyer_tax_id = "PL 526-025-02-74";
  // Copies the buyer payload and adds the flag, so the id is sent even though print_buyer is
  // false.
  Payload required = buyer;
  required.buyer_tax_id_required = true;
  Payload single = receipt_of({{"Konsultacja", "1", 12000, 12000, "zw"}}, 12000);
  single.buyer_tax_id = "5260250274";
  single.payment_method = "transfer";
  return {
      {"cash without a cashier",
       cash,
       "  ",
       false,
       {"trinit", "trline", "trline", "trpayment", "scnt", "trend", "scnt"},
       {{"0", 10500, ""}},
       std::nullopt,
       std::nullopt},
      {"card with a cashier",
       card,
       "Anna Nowak",
       false,
       {"ftrcfg", "trinit", "trline", "trline", "trpayment", "scnt", "trend", "scnt"},
       {{"2", 10500, ""}},
       std::nullopt,
       "Anna Nowak"},
      {"several payments",
       split,
       "",
       false,
       {"trinit", "trline", "trline", "trpayment", "trpayment", "trpayment", "trpayment", "scnt",
        "trend", "scnt"},
       {{"2", 5000, ""}, {"0", 3000, ""}, {"6", 1500, "Kaucja"}, {"6", 1000, "Przedplata"}},
       std::nullopt,
       std::nullopt},
      {"buyer NIP from the settings",
       buyer,
       "Anna Nowak",
       true,
       {"ftrcfg", "trinit", "trline", "trnipset", "trline", "trpayment", "scnt", "trend", "scnt"},
       {{"0", 10500, ""}},
       "5260250274",
       "Anna Nowak"},
      {"buyer NIP the receipt requires",
       required,
       "",
       false,
       {"trinit", "trline", "trnipset", "trline", "trpayment", "scnt", "trend", "scnt"},
       {{"0", 10500, ""}},
       "5260250274",
       std::nullopt},
      {"buyer NIP on a single line",
       single,
       "",
       true,
       {"trinit", "trline", "trnipset", "trpayment", "scnt", "trend", "scnt"},
       {{"8", 12000, ""}},
       "5260250274",
       std::nullopt},
      {"buyer NIP not asked for",
       buyer,
       "",
       false,
       {"trinit", "trline", "trline", "trpayment", "scnt", "trend", "scnt"},
       {{"0", 10500, ""}},
       std::nullopt,
       std::nullopt},
  };
}

TEST_P(PosnetReceipts, PrintsReceiptsAndReadsTheirNumbersBack) {
  // Numbers start at 417 and grow by one per receipt, so the nth receipt printed is expected to be
  // 416 + n.
  bench.simulator.set_next_number(417);
  int printed = 0;
  for (const auto& c : receipt_cases()) {
    SCOPED_TRACE(c.title);
    // Commands are compared from this count onward, so each case checks only the commands of its
    // own receipt.
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(c.payload, c.cashier, c.print_buyer);
    ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();

    auto journal = bench.simulator.journal();
    ASSERT_EQ(journal.size(), static_cast<size_t>(++printed));
    const auto& printed_receipt = journal.back();
    EXPECT_EQ(outcome->fiscal_number, printed_receipt.number);
    EXPECT_EQ(printed_receipt.number, std::to_string(416 + printed));
    auto commands = bench.simulator.commands();
    EXPECT_THAT(std::vector<std::string>(commands.begin() + before, commands.end()),
                ElementsAreArray(c.commands));
    EXPECT_EQ(printed_receipt.total, c.payload.total_gross);
    EXPECT_EQ(printed_receipt.lines.size(), c.payload.lines.size());
    EXPECT_THAT(printed_receipt.payments, ElementsAreArray(c.payments));
    EXPECT_EQ(printed_receipt.nip, c.nip);
    // No case here has its id refused, so the footer never holds it.
    EXPECT_FALSE(printed_receipt.footer_nip);
    if (c.footer) {
      EXPECT_EQ(printed_receipt.footer, *c.footer);
    }
    EXPECT_FALSE(bench.simulator.receipt_open());
  }
}

TEST_P(PosnetReceipts, LinesReachThePrinterAsTheServiceSentThem) {
  // Shows the line cleaning: blanks trimmed, TAB and control byte removed, comma read as a decimal
  // point, quantity rounded to three places, and an unreadable quantity sent as 1. The value is
  // sent as given, not recomputed.
  Payload payload = receipt_of(
      {{"  Żwirek\tdla kota\x07 ", "0,5", 1999, 1000, "5"},  // a TAB cannot break the frame
       {"", " 1.2345 ", 1000, 1235, "np"},
       {"Opatrunek", "abc", 350, 350, "7"}},
      2585);
  auto outcome = bench.printer->print_receipt(payload, "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
  auto lines = bench.simulator.journal().at(0).lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "Żwirekdla kota");
  EXPECT_EQ(lines[0].vat, "2");
  EXPECT_EQ(lines[0].quantity, "0.500");
  EXPECT_EQ(lines[0].value, 1000);
  // An empty name is replaced by a fixed default name.
  EXPECT_EQ(lines[1].name, "Pozycja");
  EXPECT_EQ(lines[1].vat, "5");
  EXPECT_EQ(lines[1].quantity, "1.235");
  EXPECT_EQ(lines[2].vat, "0");
  EXPECT_EQ(lines[2].quantity, "1.000");
}

TEST_P(PosnetReceipts, ARefusedNipMovesItToTheFooter) {
  Payload payload = two_line_visit();
  payload.buyer_tax_id = "526-025-02-74";
  // The first trnipset after this gets refused with the given code.
  bench.simulator.inject({Sim::FaultKind::ErrorCode, "trnipset", 1, "2031"});
  auto outcome = bench.printer->print_receipt(payload, " Anna Nowak ", true);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();

  // The closing "ftrcfg" takes the NIP out of the footer again.
  EXPECT_THAT(bench.simulator.commands(),
              ElementsAre("ftrcfg", "trinit", "trline", "trnipset", "prncancel", "ftrcfg", "trinit",
                          "trline", "trline", "trpayment", "scnt", "trend", "scnt", "ftrcfg"));
  auto journal = bench.simulator.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].lines.size(), 2u);
  EXPECT_FALSE(journal[0].nip);
  EXPECT_TRUE(journal[0].footer_nip);
  // The footer text is the cleaned id, a space, then the trimmed cashier.
  EXPECT_EQ(journal[0].footer, "5260250274 Anna Nowak");
  EXPECT_EQ(outcome->fiscal_number, journal[0].number);
  EXPECT_THAT(bench.printer->trace_text(),
              HasSubstr("> [STX]ftrcfg[TAB]ca0[TAB]cnNIP[TAB]cc5260250274 Anna Nowak[TAB]#"));
}

// The printer keeps its transaction configuration: the next receipt, without a NIP and without a
// cashier (which by itself sends no configuration), must not carry the previous buyer's NIP, be it
// printed by the same driver, by the next cycle's driver, or after the clearing failed once.
TEST_P(PosnetReceipts, ANipPutInTheFooterIsNotPrintedOnTheNextReceipt) {
  struct Case {
    const char* name;
    bool fresh_driver;
    bool clearing_fails;
  };
  const Case cases[] = {
      {"same driver", false, false},
      {"next cycle's driver", true, false},
      {"clearing refused once", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload with_nip = two_line_visit();
    with_nip.buyer_tax_id = "5260250274";
    const size_t before = bench.simulator.journal().size();
    bench.simulator.inject({Sim::FaultKind::ErrorCode, "trnipset", 1, "2031"});
    // The footer's "ftrcfg" is the first after the injection, the clearing the second.
    if (c.clearing_fails) bench.simulator.inject({Sim::FaultKind::ErrorCode, "ftrcfg", 2, "40"});
    ASSERT_TRUE(bench.printer->print_receipt(with_nip, "", true).ok());
    // Connecting again gives a new driver, which must not rely on anything the previous one
    // remembered.
    if (c.fresh_driver) bench.connect();
    // A blank cashier sends no configuration of its own, so only a pending clearing can remove the
    // old footer.
    ASSERT_TRUE(bench.printer->print_receipt(two_line_visit(), " ", false).ok());
    auto journal = bench.simulator.journal();
    ASSERT_EQ(journal.size(), before + 2);
    EXPECT_TRUE(journal[before].footer_nip);
    EXPECT_FALSE(journal[before + 1].footer_nip);
    EXPECT_EQ(journal[before + 1].footer, "");
  }
}

TEST_P(PosnetReceipts, TraceShowsEveryFrameOfTheLastOperation) {
  // Only the frames of print_receipt may appear; the earlier status check's frames must be gone
  // from the trace.
  Payload payload = receipt_of({{"Karma dla psa", "2", 1250, 2500, "8"}}, 2500);
  ASSERT_TRUE(bench.printer->check_status().ok());
  ASSERT_TRUE(bench.printer->print_receipt(payload, "", false).ok());
  const std::string trline = "trline\tnaKarma dla psa\tvt1\tpr1250\tst0\twa2500\til2.000\t";
  const std::string expected[] = {
      "> [STX]trinit[TAB]bm0[TAB]#4825[ETX]",
      "< " + posnet_frame_text(posnet_frame("trinit", {})),
      "> [STX]trline[TAB]naKarma dla "
      "psa[TAB]vt1[TAB]pr1250[TAB]st0[TAB]wa2500[TAB]il2.000[TAB]#967B[ETX]",
      "< " + posnet_frame_text(posnet_frame("trline", {})),
      "> [STX]trpayment[TAB]ty0[TAB]wa2500[TAB]#" + posnet_crc_text("trpayment\tty0\twa2500\t") +
          "[ETX]",
      "< " + posnet_frame_text(posnet_frame("trpayment", {})),
      "> [STX]scnt[TAB]#E484[ETX]",
      "< " + posnet_frame_text(posnet_frame("scnt", {{"hn", "0"}, {"bt", "0"}})),
      "> [STX]trend[TAB]to2500[TAB]fp2500[TAB]#" + posnet_crc_text("trend\tto2500\tfp2500\t") +
          "[ETX]",
      "< " + posnet_frame_text(posnet_frame("trend", {})),
      "> [STX]scnt[TAB]#E484[ETX]",
      "< " + posnet_frame_text(posnet_frame("scnt", {{"hn", "1"}, {"bt", "1"}})),
  };
  std::string joined;
  // Lines are joined with a newline between them and none at the end.
  for (const auto& line : expected) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(bench.printer->trace_text(), joined);
  // The checksum covers the body from the command name through the last TAB, without the framing
  // bytes; it matches the #967B in the trline frame above.
  EXPECT_EQ(posnet_crc_text(trline), "967B");
}

TEST_P(PosnetReceipts, ReceiptNumberComesFromTheFirstCounterThere) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<std::string> number;
  };
  // The number comes from the first of its fields that the driver knows, ignoring unknown ones:
  // the simulator's counter gives 1, 2, 3, and an unknown or missing field gives no number.
  const Case cases[] = {
      {{"hn", "bt"}, "1"},    {{"pc"}, "2"},      {{"pc", "hn"}, "3"},
      {{"xx"}, std::nullopt}, {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    bench.simulator.set_counter_fields(c.fields);
    auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->fiscal_number, c.number);
  }
  // A counter query that fails still leaves a printed receipt, without a number.
  bench.simulator.set_counter_fields({"bt"});
  // The second scnt is the one after trend, where the number is read.
  bench.simulator.inject({Sim::FaultKind::ErrorCode, "scnt", 2, "50"});
  auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->fiscal_number);
  // Five receipts from the table plus this one; the failed query did not undo the print.
  EXPECT_EQ(bench.simulator.journal().size(), 6u);
}

TEST_P(PosnetReceipts, AcceptsLowerCaseChecksumsAndStrayBytesBeforeAReply) {
  // The simulator sends its checksums in lower case, and two extra bytes come before the trinit
  // reply; both must be accepted.
  bench.simulator.set_lowercase_checksum(true);
  bench.simulator.inject({Sim::FaultKind::StrayBytes, "trinit", 1, {}, "\x15\x15"});
  auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
  // Unprintable bytes show in the trace as bracketed hex.
  EXPECT_THAT(bench.printer->trace_text(), HasSubstr("\n< [15][15][STX]trinit[TAB]#"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
}

TEST_P(PosnetReceipts, StatusNamesTheDevice) {
  // The reply to sdev carries the device name, which fills the status text.
  auto status = bench.printer->check_status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "Odpowiada: Posnet Thermal HD");
  EXPECT_EQ(bench.printer->trace_text(),
            "> [STX]sdev[TAB]#233A[ETX]\n< " +
                posnet_frame_text(posnet_frame("sdev", {{"nm", "Posnet Thermal HD"}})));

  bench.simulator.set_device_name(std::nullopt);
  // Without a name in the reply, a generic printer name is used.
  EXPECT_EQ(*bench.printer->check_status(), "Odpowiada: drukarka Posnet");

  // A known refusal code gets its own message.
  bench.simulator.inject({Sim::FaultKind::ErrorCode, "sdev", 1, "2034"});
  auto refused = bench.printer->check_status();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Drukarka nie jest w trybie fiskalnym.");
  // A refusal with no code is shown with a question mark.
  bench.simulator.inject({Sim::FaultKind::ErrorCode, "sdev", 1, std::nullopt});
  EXPECT_EQ(bench.printer->check_status().error(), "Drukarka odmowila: kod ?.");
}

TEST_P(PosnetReceipts, PaymentsThatDoNotAddUpSendNothing) {
  Payload payload = two_line_visit();
  // 5000 + 5000 = 10000 against a total of 10500, so the driver refuses before sending anything.
  payload.payments = {{"cash", 5000}, {"card", 5000}};
  auto outcome = bench.printer->print_receipt(payload, "Anna Nowak", true);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Formy platnosci (100.00) nie zgadzaja sie z kwota paragonu (105.00)");
  EXPECT_TRUE(bench.simulator.commands().empty());
  EXPECT_EQ(bench.printer->trace_text(), "");
}

TEST_P(PosnetReceipts, ThePrintersOwnChecksEndAReceiptWithItsText) {
  // A line whose value does not match price times quantity is refused by the printer.
  Payload payload = receipt_of({{"Karma", "2", 1250, 2400, "8"}}, 2400);
  auto outcome = bench.printer->print_receipt(payload, "", false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia.");
  EXPECT_THAT(bench.simulator.commands(), ElementsAre("trinit", "trline", "prncancel"));
  EXPECT_FALSE(bench.simulator.receipt_open());
  EXPECT_TRUE(bench.simulator.journal().empty());
}

// transport_name turns each transport into its name in the test names.
INSTANTIATE_TEST_SUITE_P(Links, PosnetReceipts, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
}  // namespace velmora::fiscal
