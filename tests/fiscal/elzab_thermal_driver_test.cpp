/*
 * Tests ElzabThermalPrinter against the thermal simulator over a pty and TCP, and against a raw
 * TCP printer that answers late. Each command is followed by the #n query, whose answer says
 * whether it was taken. The 23#s record query is the exception: its reply is the answer itself,
 * read before and after the closing, and check_status takes the last receipt's number from it.
 * Payment and buyer rules are checked only after the lines went out, so a refusal sends 0$e to
 * cancel the open receipt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "elzab_thermal_test_bench.h"
#include "fiscal/elzab_thermal_protocol.h"
#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Sim = test_support::ElzabThermalSimulator;

// The commands of a receipt of `lines` lines closed by `closing`, each followed by the error
// query, with the number query before and after the closing.
std::vector<std::string> receipt_commands(int lines, std::string_view closing) {
  // For two lines: 1#e, #n, 0$h, #n, twice $l and #n, then 23#s, the closing, #n and 23#s, twelve
  // commands in all. The closing is passed in because cash and card close differently.
  std::vector<std::string> commands = {"1#e", "#n", "0$h", "#n"};
  for (int i = 0; i < lines; ++i) commands.insert(commands.end(), {"$l", "#n"});
  commands.insert(commands.end(), {"23#s", std::string(closing), "#n", "23#s"});
  return commands;
}

// The history spans the whole test, so each case compares only what followed its starting count.
std::vector<std::string> commands_since(const Sim& simulator, size_t before) {
  auto commands = simulator.commands();
  return {commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()};
}

class ElzabThermalReceipts : public testing::TestWithParam<Transport> {
 protected:
  ElzabThermalBench bench{GetParam(), system_clock()};
};

struct ReceiptCase {
  const char* title;
  Payload payload;
  std::string cashier;
  bool print_buyer;
  std::string payment;
  std::string cashier_code;
};

// Expected cashier codes: a blank or space-only cashier gives 101. Any other cashier gives 1
// followed by up to two leading characters reduced to ASCII, so Łucja gives 1Lu and 7 gives 17.
std::vector<ReceiptCase> receipt_cases() {
  Payload cash = two_line_visit();
  Payload card = two_line_visit();
  card.payment_method = "card";
  Payload one_part = two_line_visit();
  one_part.payment_method = "transfer";  // the parts list wins over the single method
  one_part.payments = {{"card", 10500}};
  Payload buyer = two_line_visit();
  buyer.buyer_tax_id = "5260250274";  // not required: simply not printed
  Payload single = receipt_of({{"Konsultacja", "1", 12000, 12000, "zw"}}, 12000);
  single.payments = {{"cash", 12000}};
  return {
      {"cash without a cashier", cash, "", false, "cash", "101"},
      {"card, cashier made of spaces", card, "   ", false, "card", "101"},
      {"card as the one payment part", one_part, "Łucja", false, "card", "1Lu"},
      {"buyer NIP not required, print_buyer set", buyer, "Anna Nowak", true, "cash", "1An"},
      {"single line paid in cash", single, "7", false, "cash", "17"},
  };
}

// Numbering starts at 417, so the n-th receipt of the loop is 416 + n, and the outcome must carry
// the number the printer assigned.
TEST_P(ElzabThermalReceipts, PrintsReceiptsAndReadsTheirNumbersBack) {
  bench.simulator.set_next_number(417);
  int printed = 0;
  for (const auto& c : receipt_cases()) {
    SCOPED_TRACE(c.title);
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(c.payload, c.cashier, c.print_buyer);
    ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();

    auto journal = bench.simulator.journal();
    ASSERT_EQ(journal.size(), static_cast<size_t>(++printed));
    const auto& printed_receipt = journal.back();
    EXPECT_EQ(printed_receipt.number, std::to_string(416 + printed));
    EXPECT_EQ(outcome->fiscal_number, printed_receipt.number);
    EXPECT_EQ(printed_receipt.payment, c.payment);
    EXPECT_EQ(printed_receipt.cashier, c.cashier_code);
    EXPECT_EQ(printed_receipt.total, c.payload.total_gross);
    EXPECT_EQ(printed_receipt.lines.size(), c.payload.lines.size());
    EXPECT_THAT(commands_since(bench.simulator, before),
                ElementsAreArray(
                    receipt_commands(static_cast<int>(c.payload.lines.size()),
                                     c.payment == "card" ? Sim::kCardClose : Sim::kCashClose)));
    EXPECT_FALSE(bench.simulator.receipt_open());
  }
}

// Names lose control bytes with no space in their place, slashes and backslashes become spaces,
// letters lose diacritics, and an empty name becomes Pozycja. Quantities use a dot, three decimals
// when fractional and a bare trailing dot when whole; 1,2345 rounds to 1.235 and abc falls back to
// 1. Prices and values pass unchanged: 1000 + 3000 + 350 + 1235 = 5585.
TEST_P(ElzabThermalReceipts, LinesReachThePrinterAsTheServiceSentThem) {
  Payload payload = receipt_of({{"  Żwirek\tdla kota\x07 ", "0,5", 1999, 1000, "5"},
                                {"", " 3 ", 1000, 3000, "np"},
                                {"Opatrunek/jałowy\\duży", "abc", 350, 350, "7"},
                                {"Kroplówka", "1,2345", 1000, 1235, "0"}},
                               5585);
  auto outcome = bench.printer->print_receipt(payload, "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
  EXPECT_THAT(bench.simulator.journal().at(0).lines,
              ElementsAre(Sim::JournalLine{"Zwirekdla kota", "0.500", 'C', 1999, 1000},
                          Sim::JournalLine{"Pozycja", "3.", 'Z', 1000, 3000},
                          Sim::JournalLine{"Opatrunek jalowy duzy", "1.", 'A', 350, 350},
                          Sim::JournalLine{"Kroplowka", "1.235", 'D', 1000, 1235}));
}

// After a successful check_status, the trace shows only the receipt. That is each frame with its
// #n query and the #E0 answer treated as fine, plus the two 23#s records around the closing.
// Prices print from grosze, 1250 as 12.50, and the cashier becomes 1An in the closing frame.
TEST_P(ElzabThermalReceipts, TraceShowsEveryFrameOfTheLastOperation) {
  Payload payload = receipt_of({{"Karma dla psa", "2", 1250, 2500, "8"}}, 2500);
  ASSERT_TRUE(bench.printer->check_status().ok());
  ASSERT_TRUE(bench.printer->print_receipt(payload, "Anna", false).ok());
  const std::string query = "> <ESC>P#n<ESC>\\";
  const std::string fine = "< <ESC>P1#E0<ESC>\\";
  const std::vector<std::string> expected = {
      "> <ESC>P1#e88<ESC>\\",
      query,
      fine,
      "> <ESC>P0$h83<ESC>\\",
      query,
      fine,
      "> <ESC>P1$lKarma dla psa<CR>2.<CR>B/12.50/25.00/A9<ESC>\\",
      query,
      fine,
      "> <ESC>P23#sAE<ESC>\\",
      "< <ESC>P1#X0/0/0/0/0/0.00/0/0//<ESC>\\",
      "> <ESC>P1;0$e1An<CR>25.00/25.00/97<ESC>\\",
      query,
      fine,
      "> <ESC>P23#sAE<ESC>\\",
      "< <ESC>P1#X2026/12/16/12/00/2500/1/0/1/<ESC>\\",
  };
  std::string joined;
  for (const auto& line : expected) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(bench.printer->trace_text(), joined);
}

// Refusals after the lines cancel the open receipt; their texts are the driver's own.
TEST_P(ElzabThermalReceipts, WhatThisPrinterCannotPrintIsCancelledAfterTheLines) {
  struct Case {
    const char* title;
    Payload payload;
    std::string text;
  };
  Payload nip = two_line_visit();
  nip.buyer_tax_id = "5260250274";
  nip.buyer_tax_id_required = true;
  nip.payments = {{"cash", 1}};  // the NIP is refused before the payments are looked at
  Payload two_parts = two_line_visit();
  two_parts.payments = {{"cash", 5000}, {"card", 5500}};
  Payload transfer = two_line_visit();
  transfer.payment_method = "transfer";
  Payload voucher = two_line_visit();
  voucher.payments = {{"Cash", 10500}};
  Payload mismatch = two_line_visit();
  mismatch.payments = {{"cash", 5000}, {"card", 5000}};
  // The method is compared exactly, so Cash is not cash. The mismatch shows 5000 + 5000 = 100.00
  // against the visit's 105.00.
  const Case cases[] = {
      {"buyer NIP required", nip,
       "Ta drukarka (protokol Thermal) nie drukuje NIP-u nabywcy. Wystaw fakture albo zwykly "
       "paragon."},
      {"two payment parts", two_parts,
       "Kilka form platnosci na jednym paragonie drukuje tylko Posnet."},
      {"transfer", transfer,
       "Ta drukarka (protokol THERMAL) drukuje tylko gotowke albo karte, a paragon ma forme "
       "transfer."},
      {"method compared exactly", voucher,
       "Ta drukarka (protokol THERMAL) drukuje tylko gotowke albo karte, a paragon ma forme "
       "Cash."},
      {"payments that do not add up", mismatch,
       "Formy platnosci (100.00) nie zgadzaja sie z kwota paragonu (105.00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(c.payload, "", true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.text);
    // Both lines go out before the refusal, followed by one 0$e cancel and its #n; nothing is
    // closed and no record is read.
    EXPECT_THAT(commands_since(bench.simulator, before),
                ElementsAre("1#e", "#n", "0$h", "#n", "$l", "#n", "$l", "#n", "0$e", "#n"));
    // The cancel frame follows directly after the last line's #n answer.
    EXPECT_THAT(bench.printer->trace_text(),
                HasSubstr("A/80.00/80.00/EF<ESC>\\\n> <ESC>P#n<ESC>\\\n< <ESC>P1#E0<ESC>\\\n> "
                          "<ESC>P0$e8E<ESC>\\\n> <ESC>P#n<ESC>\\\n< <ESC>P1#E0<ESC>\\"));
    EXPECT_FALSE(bench.simulator.receipt_open());
  }
  EXPECT_TRUE(bench.simulator.journal().empty());
}

TEST_P(ElzabThermalReceipts, ThePrintersOwnChecksEndAReceiptWithItsText) {
  // A line whose value does not match price times quantity is refused by the printer.
  Payload line_mismatch = receipt_of({{"Karma", "2", 1250, 2400, "8"}}, 2400);
  // 2 × 12.50 = 25.00 against a value of 24.00: the printer's error answer to $l ends the receipt,
  // and the driver cancels with 0$e.
  auto outcome = bench.printer->print_receipt(line_mismatch, "", false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Wartosc pozycji nie zgadza sie z cena i iloscia.");
  EXPECT_THAT(bench.simulator.commands(),
              ElementsAre("1#e", "#n", "0$h", "#n", "$l", "#n", "0$e", "#n"));

  // A total that is not the sum of the lines is refused at the closing, which cancels too.
  Payload total_mismatch = receipt_of({{"Karma", "2", 1250, 2500, "8"}}, 2600);
  // Here the line is right at 25.00, but the total 26.00 is refused on the closing 1;0$e. Only the
  // first 23#s record is read before the cancel follows.
  size_t before = bench.simulator.commands().size();
  outcome = bench.printer->print_receipt(total_mismatch, "", false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Wartosc pozycji nie zgadza sie z cena i iloscia.");
  EXPECT_THAT(
      commands_since(bench.simulator, before),
      ElementsAre("1#e", "#n", "0$h", "#n", "$l", "#n", "23#s", "1;0$e", "#n", "0$e", "#n"));
  EXPECT_FALSE(bench.simulator.receipt_open());
  EXPECT_TRUE(bench.simulator.journal().empty());
}

TEST_P(ElzabThermalReceipts, StatusTellsTheLastReceiptWhenThereIsOne) {
  // With no receipt printed yet, the status names none.
  auto status = bench.printer->check_status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "Drukarka odpowiada.");

  bench.simulator.set_next_number(42);
  ASSERT_TRUE(bench.printer->print_receipt(two_line_visit(), "", false).ok());
  status = bench.printer->check_status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "Drukarka odpowiada. Ostatni paragon: 42.");
  // The check sends 1#e and its #n, then reads the 23#s record, which gives the last receipt, 42.
  EXPECT_EQ(bench.printer->trace_text(),
            "> <ESC>P1#e88<ESC>\\\n> <ESC>P#n<ESC>\\\n< <ESC>P1#E0<ESC>\\\n> "
            "<ESC>P23#sAE<ESC>\\\n< <ESC>P1#X2026/12/16/12/00/10500/2/0/42/<ESC>\\");

  // Error number 82 on the first 1#e stops the check after its #n answer, with no record query
  // sent.
  bench.simulator.inject({Sim::FaultKind::ErrorNumber, "1#e", 1, 82});
  status = bench.printer->check_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Minal czas pracy kasy, sprzedaz zablokowana.");
  EXPECT_EQ(bench.printer->trace_text(),
            "> <ESC>P1#e88<ESC>\\\n> <ESC>P#n<ESC>\\\n< <ESC>P1#E82<ESC>\\");
}

INSTANTIATE_TEST_SUITE_P(Links, ElzabThermalReceipts,
                         testing::Values(Transport::Pty, Transport::Tcp), transport_name);

// A printer that answers after the driver gave up: its late answer waits on the link and must
// not be read as the answer to the next command.
TEST(ElzabThermalLink, ALateAnswerIsNotTakenForTheNextCommand) {
  // Shared with the printer thread: whether the driver gave up, whether the late answer was
  // written, and whether it reached the driver's side.
  std::atomic<bool> gave_up{false};
  std::atomic<bool> answered_late{false};
  std::atomic<bool> delivered{false};
  // The fake printer reads the check's command and query, then holds its answer until the driver
  // has given up.
  test_support::TcpPrinter tcp([&](test_support::SimEndpoint& far) {
    // The status check's command and query; the answer comes once the driver has given up.
    if (!far.read_until('\\') || !far.read_until('\\')) return;
    while (!gave_up && !far.stopping()) std::this_thread::yield();
    far.write("\x1bP1#E0\x1b\\");
    delivered = far.wait_delivered(std::chrono::seconds(60));
    answered_late = true;
    // The next check: this time the printer refuses.
    if (!far.read_until('\\') || !far.read_until('\\')) return;
    far.write("\x1bP1#E6\x1b\\");
    far.read_some(std::chrono::seconds(5));
  });
  test_support::ManualClock clock;
  clock.set_step(std::chrono::seconds(8));  // every read gives up at once
  auto link = connect_printer_tcp(SocketAddress::ipv4(0x7F000001, tcp.port()),
                                  std::chrono::seconds(2), clock);
  ASSERT_TRUE(link.ok()) << link.error();
  ElzabThermalPrinter printer(std::move(*link));

  // With each clock reading jumping 8 seconds, the first check times out at once.
  auto first = printer.check_status();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Drukarka nie odpowiada.");
  gave_up = true;
  // The late answer waits at the link before the next check.
  while (!answered_late) std::this_thread::yield();
  // The late #E0 now waits on the driver's side, so the next check meets real stale input.
  ASSERT_TRUE(delivered);

  // Reads no longer time out at once, so the second check waits for the printer's answer.
  clock.set_step(std::chrono::milliseconds(100));
  // Getting the refusal, error 6, rather than the stale #E0 shows the late answer was discarded.
  // The trace holds only the second check's frames.
  auto second = printer.check_status();
  ASSERT_FALSE(second.ok()) << printer.trace_text();
  EXPECT_EQ(second.error(), "Blad pamieci fiskalnej.");
  EXPECT_EQ(printer.trace_text(), "> <ESC>P1#e88<ESC>\\\n> <ESC>P#n<ESC>\\\n< <ESC>P1#E6<ESC>\\");
}

}  // namespace
}  // namespace velmora::fiscal
