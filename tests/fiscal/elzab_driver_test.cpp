/*
 * Drives ElzabPrinter against the ELZAB simulator over a pty and over TCP. Each test then checks
 * what the simulator recorded: its command bytes, its journal of printed receipts and whether a
 * receipt is left open. Within one test the bench persists, so command history and journal build
 * up across loop cases. Each case therefore compares only the slice after a count noted before its
 * call. Some refusals send nothing at all, while others come only after the status and rate
 * queries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elzab_test_bench.h"
#include "fiscal/elzab_commands.h"

namespace velmora::fiscal {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Sim = test_support::ElzabSimulator;

// Command bytes as the simulator records them, without the escape byte the trace shows: the two
// status queries, the rate query, begin, one per line, the total and the end.
constexpr uint8_t kT = 0x54, kU = 0x55, kRates = 0xD1, kBegin = 0x21, kLine = 0x06, kTotal = 0x07,
                  kEnd = 0x24;

// One line of 12.50 at 23 % whose total matches, so any refusal in a test comes from what that
// test changes.
Payload kot() { return receipt_of({{"Kot", "1", 1250, 1250, "23"}}, 1250); }

// Pads to the 28 columns the journal keeps for a line name, so expected names compare with their
// trailing spaces.
std::string padded(std::string name) { return name + std::string(28 - name.size(), ' '); }

// The simulator's default rates: 23 % in slot 0, 8 % in slot 1, 5 % in slot 2, exempt in slot 4.
constexpr const char* kRatesHex = "08 FC 03 20 01 F4 00 00 40 00 00 00 00 00";

// Each test runs once per Transport value, on its own bench joining the driver to the simulator.
class ElzabReceipts : public testing::TestWithParam<Transport> {
 protected:
  ElzabBench bench{GetParam(), system_clock()};
};

TEST_P(ElzabReceipts, PrintsCashReceiptsLineByLine) {
  // Expected journal lines hold the name, the quantity as digits with their count of decimals, the
  // price, the rate code and the value in grosze, as the cases below show.
  struct Case {
    const char* title;
    Payload payload;
    std::vector<Sim::JournalLine> lines;
  };
  // Exercises the normalising of each field: a comma decimal, Polish letters reduced to ASCII,
  // leading spaces and a control byte dropped, and 0.250 kept as 25 with two decimals. Values go
  // as given: 1.5 × 19.99 = 29.985 arrives as 2999, and 2999 + 16000 + 100 = 19099 is the total.
  Payload several = receipt_of({{"Karma dla psa", "1,5", 1999, 2999, "8"},
                                {"Szczepienie wścieklizna", "2", 8000, 16000, "zw"},
                                {"  Żwirek\x07", "0.250", 400, 100, "5"}},
                               19099);
  // A single cash part equal to the total is accepted when a payment list is given.
  several.payments = {{"cash", 19099}};
  Payload named_cash = kot();
  named_cash.payment_method = "cash";
  // A buyer NIP without buyer_tax_id_required does not stop the receipt, and the printed lines are
  // the same as without it.
  Payload buyer_not_required = kot();
  buyer_not_required.buyer_tax_id = "5260250274";
  // A short name is filled with dots before padding, Kot becoming Kot.., since the simulator
  // refuses a three-letter name. Rate codes follow the slots above: 23 % gives 1, 8 % gives 2, 5 %
  // gives 3.
  const Case cases[] = {
      {"one line", kot(), {{padded("Kot.."), 1, 0, 1250, 1, 1250}}},
      {"several lines",
       several,
       {{padded("Karma dla psa"), 15, 1, 1999, 2, 2999},
        {padded("Szczepienie wscieklizna"), 2, 0, 8000, 6, 16000},  // exempt: slot 4, code 6
        {padded("Zwirek"), 25, 2, 400, 3, 100}}},
      {"cash named", named_cash, {{padded("Kot.."), 1, 0, 1250, 1, 1250}}},
      {"a buyer's NIP that is not required",
       buyer_not_required,
       {{padded("Kot.."), 1, 0, 1250, 1, 1250}}},
  };
  int printed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The history keeps every earlier case, so only commands after this count belong to this
    // receipt.
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(c.payload, "Anna Nowak", true);
    ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
    // An ELZAB receipt reports no fiscal number back.
    EXPECT_FALSE(outcome->fiscal_number);

    auto journal = bench.simulator.journal();
    // The journal grows by exactly one entry per case.
    ASSERT_EQ(journal.size(), static_cast<size_t>(++printed));
    EXPECT_THAT(journal.back().lines, ElementsAreArray(c.lines));
    EXPECT_EQ(journal.back().total, c.payload.total_gross);
    // For three lines this is the status queries, rates and begin, three line commands, then total
    // and end: nine commands.
    std::vector<uint8_t> expected = {kT, kU, kRates, kBegin};
    expected.insert(expected.end(), c.lines.size(), kLine);
    expected.insert(expected.end(), {kTotal, kEnd});
    auto commands = bench.simulator.commands();
    EXPECT_THAT(std::vector<uint8_t>(commands.begin() + before, commands.end()),
                ElementsAreArray(expected));
    // The end closed the receipt in the printer, so the next case can begin a new one.
    EXPECT_FALSE(bench.simulator.receipt_open());
  }
}

// check_status runs first, yet the trace holds only the receipt's exchanges. Status queries get an
// ACK and a status byte, the rate query an ACK and fourteen bytes, and begin and end an ACK. The
// line and total frames get no answer line.
TEST_P(ElzabReceipts, TraceShowsEveryExchangeOfTheReceipt) {
  ASSERT_TRUE(bench.printer->check_status().ok());
  ASSERT_TRUE(bench.printer->print_receipt(kot(), "", false).ok());
  // Built with the same encoder the driver uses: quantity 1 with no decimals at rate code 1.
  std::string line = trace_hex_text(elzab_esc_line_frame("Kot", {1, 0}, 1250, 1, 1250));
  EXPECT_EQ(bench.printer->trace_text(),
            "> 1B 54\n< 06\n< 00\n"
            "> 1B 55\n< 06\n< 00\n"
            "> 1B D1\n< 06\n< " +
                std::string(kRatesHex) +
                "\n"
                "> 1B 21\n< 06\n"
                "> " +
                line +
                "\n"
                "> 1B 07 E2 04 00 00\n"
                "> 1B 24\n< 06");
}

// Each case fails before a byte is written: the trace stays empty and, checked once after all
// cases, the simulator has seen no command. The split payment does add up to 12.50 and is still
// refused. Sums are shown from grosze with two decimals, 1000 as 10.00.
TEST_P(ElzabReceipts, ReceiptsItCannotPrintAreRefusedBeforeThePrinterIsAsked) {
  Payload card = kot();
  card.payment_method = "card";
  Payload two_parts = kot();
  two_parts.payments = {{"cash", 1000}, {"cash", 250}};
  Payload not_adding_up = kot();
  not_adding_up.payments = {{"cash", 1000}};
  Payload nip = kot();
  nip.buyer_tax_id = "5260250274";
  nip.buyer_tax_id_required = true;
  const std::pair<Payload, const char*> cases[] = {
      {card,
       "W trybie ELZAB drukujemy tylko paragon gotowkowy. Karte i kilka form drukuje tryb "
       "THERMAL drukarki."},
      {two_parts,
       "W trybie ELZAB drukujemy tylko paragon gotowkowy. Karte i kilka form drukuje tryb "
       "THERMAL drukarki."},
      {not_adding_up, "Formy platnosci (10.00) nie zgadzaja sie z kwota paragonu (12.50)"},
      {nip, "W trybie ELZAB nie drukujemy NIP-u nabywcy. Wystaw fakture."},
  };
  for (const auto& [payload, text] : cases) {
    auto outcome = bench.printer->print_receipt(payload, "", true);
    ASSERT_FALSE(outcome.ok()) << text;
    EXPECT_EQ(outcome.error(), text);
    EXPECT_EQ(bench.printer->trace_text(), "");
  }
  EXPECT_TRUE(bench.simulator.commands().empty());
}

// These faults surface after the status and rate queries and before begin, so each case leaves
// exactly T, U and the rate query and no open receipt. The rate checks need the printer's
// programmed rates: 7 % has no slot. The last case shows the amount limit applies to the sum as
// well as to each line.
TEST_P(ElzabReceipts, AFaultyLineEndsTheReceiptBeforeItBegins) {
  const std::pair<Payload, const char*> cases[] = {
      {receipt_of({{"Kot", "1", 1250, 1250, "23"}, {"Pies", "1", 100, 100, "np"}}, 1350),
       "Stawka np nieobslugiwana przez drukarke."},
      {receipt_of({{"Kot", "1", 1250, 1250, "7"}}, 1250),
       "Drukarka nie ma zaprogramowanej stawki 7%."},
      {receipt_of({{"Kot", "-1", 1250, 1250, "23"}}, 1250), "Ilosc -1 musi byc dodatnia."},
      {receipt_of({{"Kot", "1", 0, 0, "23"}}, 0), "Pozycja z kwota zero albo ujemna."},
      {receipt_of({{"Kot", "1", 1250, 1250, "23"}}, 1251),
       "Suma pozycji nie zgadza sie z kwota paragonu."},
      {receipt_of({{"Kot", "1", 5'000'000'000, 5'000'000'000, "23"}}, 5'000'000'000),
       "Kwota 50000000.00 poza zakresem drukarki."},
      // Each line fits the printer, their sum does not.
      {receipt_of({{"Kot", "1", 4'000'000'000, 4'000'000'000, "23"},
                   {"Pies", "1", 4'000'000'000, 4'000'000'000, "23"}},
                  8'000'000'000),
       "Kwota 80000000.00 poza zakresem drukarki."},
  };
  for (const auto& [payload, text] : cases) {
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(payload, "", false);
    ASSERT_FALSE(outcome.ok()) << text;
    EXPECT_EQ(outcome.error(), text);
    auto commands = bench.simulator.commands();
    EXPECT_THAT(std::vector<uint8_t>(commands.begin() + before, commands.end()),
                ElementsAre(kT, kU, kRates));
  }
  EXPECT_TRUE(bench.simulator.journal().empty());
  EXPECT_FALSE(bench.simulator.receipt_open());
}

// A ready printer is checked with the two status queries only. Each status pair set later stops
// the receipt after those two queries, before the rate query. check_status still succeeds but
// appends the same text.
TEST_P(ElzabReceipts, StatusProblemsStopTheReceiptAndAreToldByTheStatusCheck) {
  auto ready = bench.printer->check_status();
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(*ready, "Drukarka odpowiada (protokol ELZAB) i jest gotowa.");
  EXPECT_EQ(bench.printer->trace_text(), "> 1B 54\n< 06\n< 00\n> 1B 55\n< 06\n< 00");

  const std::tuple<uint8_t, uint8_t, const char*> cases[] = {
      {0x00, 0x42, "Brak papieru albo podniesiona glowica."},
      {0x08, 0x04, "Awaria mechanizmu drukujacego."},
      {0x0A, 0x00, "Brak raportu dobowego za poprzedni dzien: drukarka nie wystawi paragonu."},
      {0x00, 0x40, "Wydruk zatrzymany z braku papieru."},
  };
  for (const auto& [t, u, text] : cases) {
    bench.simulator.set_status(t, u);
    size_t before = bench.simulator.commands().size();
    auto outcome = bench.printer->print_receipt(kot(), "", false);
    ASSERT_FALSE(outcome.ok()) << text;
    EXPECT_EQ(outcome.error(), text);
    auto commands = bench.simulator.commands();
    EXPECT_THAT(std::vector<uint8_t>(commands.begin() + before, commands.end()),
                ElementsAre(kT, kU));

    auto status = bench.printer->check_status();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, std::string("Drukarka odpowiada (protokol ELZAB), ale: ") + text);
  }
  EXPECT_TRUE(bench.simulator.journal().empty());
}

// The driver is built on a link that already carries a probe: ESC T went out and only its ACK was
// read, so the status byte still waits on the link.
TEST_P(ElzabReceipts, TheProbeLinesStayUntilTheFirstOperationAndItsStatusByteIsDiscarded) {
  bench.printer.reset();
  auto link = bench.open_link();
  ASSERT_TRUE(link.ok()) << link.error();
  TracedLink traced(std::move(*link), trace_hex_text);
  ASSERT_TRUE(elzab_esc_send(traced, elzab_esc_command(elzab_command::kStatusT)).ok());
  ASSERT_TRUE(elzab_esc_read_reply(traced, std::chrono::milliseconds(1500)).ok());
  // The status byte that follows the ACK is still waiting on the link.
  bench.printer = std::make_unique<ElzabPrinter>(std::move(traced));
  // Until the first operation the trace shows the probe's two lines.
  EXPECT_EQ(bench.printer->trace_text(), "> 1B 54\n< 06");

  // The waiting byte must not be taken as the answer to the receipt's own T query. The receipt
  // prints, and its trace begins with a complete T exchange.
  auto outcome = bench.printer->print_receipt(kot(), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
  EXPECT_TRUE(bench.printer->trace_text().starts_with("> 1B 54\n< 06\n< 00\n> 1B 55"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
}

// Every test above runs over a pty and over TCP, named by transport_name.
INSTANTIATE_TEST_SUITE_P(Links, ElzabReceipts, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
}  // namespace velmora::fiscal
