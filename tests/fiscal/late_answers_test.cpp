#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elzab_test_bench.h"
#include "elzab_thermal_test_bench.h"
#include "fiscal/elzab_commands.h"
#include "fiscal/posnet_protocol.h"
#include "posnet_test_bench.h"
#include "support/manual_clock.h"

// Printers that answer late, answer twice or acknowledge more than the protocol asks for: an
// answer is only ever taken for the command it belongs to, so a refused receipt is never
// reported printed and a printed one is not reported failed.
namespace velmora::fiscal {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// Every reading of the clock moves it two seconds on: a read that waits for an answer gives up
// after about a second of real time, and a late answer comes well after that but well within
// the time the driver then waits for the line to fall quiet.
class SteppedClock : public test_support::ManualClock {
 public:
  SteppedClock() { set_step(2s); }
};
constexpr auto kLate = 1500ms;
// The ELZAB acknowledgement is awaited a little longer.
constexpr auto kElzabLate = 1800ms;

const std::string kPassedOver = "< (po czasie, pominiete) ";

// The next receipt is printed, but its print ends with an unknown outcome and the text of the
// lost answer; nothing is left open in the printer.
template <class Bench>
void expect_printed_unknown(Bench& bench, size_t printed_before) {
  auto lost = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(lost.ok()) << bench.printer->trace_text();
  EXPECT_TRUE(lost.outcome_unknown());
  EXPECT_EQ(lost.error(), "Drukarka nie odpowiada.");
  EXPECT_EQ(bench.simulator.journal().size(), printed_before + 1);
  EXPECT_FALSE(bench.simulator.receipt_open());
}

// ---- Posnet

class PosnetLateAnswers : public testing::TestWithParam<Transport> {
 protected:
  SteppedClock clock;
  PosnetBench bench{GetParam(), clock};
};

using PosnetSim = test_support::PosnetSimulator;

// Two lines of 105.00 whose closing the printer refuses: the total says 106.00.
Payload posnet_refused_total() {
  Payload payload = two_line_visit();
  payload.total_gross = 10600;
  return payload;
}

TEST_P(PosnetLateAnswers, AnAnswerAfterItsTimeOutIsNotTakenForALaterOne) {
  // The first receipt's second line is refused, and the answer to its cancel comes late.
  bench.simulator.inject({PosnetSim::FaultKind::ErrorCode, "trline", 2, "2000"});
  bench.simulator.inject(
      {.kind = PosnetSim::FaultKind::LateAnswer, .command = "prncancel", .late_by = kLate});
  auto first = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Stawka VAT pozycji nie jest zaprogramowana w drukarce.");

  // The next receipt's closing is refused; every answer must still be its command's own.
  auto refused = bench.printer->print_receipt(posnet_refused_total(), "", false);
  ASSERT_FALSE(refused.ok()) << bench.printer->trace_text();
  EXPECT_EQ(refused.error(), "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia.");
  EXPECT_THAT(bench.printer->trace_text(),
              HasSubstr(kPassedOver + posnet_frame_text(posnet_frame("prncancel", {}))));
  EXPECT_TRUE(bench.simulator.journal().empty());
  EXPECT_FALSE(bench.simulator.receipt_open());

  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
  ASSERT_EQ(bench.simulator.journal().size(), 1u);
  EXPECT_EQ(printed->fiscal_number, bench.simulator.journal()[0].number);
}

TEST_P(PosnetLateAnswers, AReplyNamingAnotherCommandIsPassedOver) {
  // A stray reply to an earlier command comes just before the refusal of the closing.
  bench.simulator.inject({.kind = PosnetSim::FaultKind::StrayBytes,
                          .command = "trend",
                          .bytes = posnet_frame("trpayment", {})});
  auto refused = bench.printer->print_receipt(posnet_refused_total(), "", false);
  ASSERT_FALSE(refused.ok()) << bench.printer->trace_text();
  EXPECT_EQ(refused.error(), "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia.");
  EXPECT_TRUE(bench.simulator.journal().empty());

  // Stale replies that never end give up with the names of both.
  bench.simulator.inject({.kind = PosnetSim::FaultKind::Garbage, .command = "sdev", .bytes = [] {
                            std::string replies;
                            for (int i = 0; i < 9; ++i) replies += posnet_frame("scnt", {});
                            return replies;
                          }()});
  auto status = bench.printer->check_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Drukarka odpowiada na inny rozkaz (scnt zamiast sdev)");
}

TEST_P(PosnetLateAnswers, AClosingWhoseAnswerIsLostIsCheckedByTheReceiptNumber) {
  bench.simulator.set_next_number(77);
  // Printed, but its answer comes after the time-out: the number tells.
  bench.simulator.inject(
      {.kind = PosnetSim::FaultKind::LateAnswer, .command = "trend", .late_by = kLate});
  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
  EXPECT_EQ(printed->fiscal_number, "77");
  EXPECT_THAT(bench.printer->trace_text(), Not(HasSubstr("prncancel")));
  ASSERT_EQ(bench.simulator.journal().size(), 1u);

  // Not printed, and no answer: the number has not moved, so the receipt is cancelled.
  bench.simulator.inject({PosnetSim::FaultKind::Silence, "trend"});
  auto lost = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "Drukarka nie odpowiada.");
  EXPECT_FALSE(lost.outcome_unknown());
  EXPECT_THAT(bench.printer->trace_text(), HasSubstr("prncancel"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
  EXPECT_FALSE(bench.simulator.receipt_open());
}

// The closing is printed but its answer is lost, and one of the two readings of the number
// around it fails: nothing can tell, so the outcome is unknown, never a plain failure.
TEST_P(PosnetLateAnswers, AClosingWhoseAnswerIsLostWithoutTwoNumbersIsUnknown) {
  for (int unreadable : {1, 2}) {  // the reading before the closing, or the one after it
    SCOPED_TRACE(unreadable);
    const size_t printed_before = bench.simulator.journal().size();
    bench.simulator.inject({PosnetSim::FaultKind::ErrorCode, "scnt", unreadable, "50"});
    bench.simulator.inject(
        {.kind = PosnetSim::FaultKind::LateAnswer, .command = "trend", .late_by = kLate});
    expect_printed_unknown(bench, printed_before);
  }
}

TEST_P(PosnetLateAnswers, LastReceiptNumberIsReadFromThePrinter) {
  auto none_yet = bench.printer->last_receipt_number();
  ASSERT_TRUE(none_yet.ok()) << none_yet.error();
  EXPECT_EQ(*none_yet, "0");

  bench.simulator.set_next_number(501);
  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok());
  auto last = bench.printer->last_receipt_number();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, printed->fiscal_number);
  EXPECT_EQ(*last, "501");
  EXPECT_EQ(bench.printer->trace_text(),
            "> [STX]scnt[TAB]#E484[ETX]\n< " +
                posnet_frame_text(posnet_frame("scnt", {{"hn", "501"}, {"bt", "501"}})));

  bench.simulator.set_counter_fields({"xx"});
  auto without = bench.printer->last_receipt_number();
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(*without);

  bench.simulator.inject({PosnetSim::FaultKind::ErrorCode, "scnt", 1, "50"});
  auto refused = bench.printer->last_receipt_number();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie.");
}

INSTANTIATE_TEST_SUITE_P(Links, PosnetLateAnswers, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

// ---- Elzab Thermal

class ThermalLateAnswers : public testing::TestWithParam<Transport> {
 protected:
  SteppedClock clock;
  ElzabThermalBench bench{GetParam(), clock};
};

using ThermalSim = test_support::ElzabThermalSimulator;

TEST_P(ThermalLateAnswers, AnAnswerAfterItsTimeOutIsNotTakenForALaterOne) {
  // The first receipt's second line is refused, and the answer to its cancel comes late.
  bench.simulator.inject({ThermalSim::FaultKind::ErrorNumber, "$l", 2, 18});
  bench.simulator.inject(
      {.kind = ThermalSim::FaultKind::LateAnswer, .command = "0$e", .late_by = kLate});
  auto first = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Niejednoznaczna stawka zwolniona w drukarce.");

  // The next receipt's closing is refused: its total is not the sum of the lines.
  Payload wrong_total = two_line_visit();
  wrong_total.total_gross = 10600;
  auto refused = bench.printer->print_receipt(wrong_total, "", false);
  ASSERT_FALSE(refused.ok()) << bench.printer->trace_text();
  EXPECT_EQ(refused.error(), "Wartosc pozycji nie zgadza sie z cena i iloscia.");
  EXPECT_THAT(bench.printer->trace_text(), HasSubstr(kPassedOver + "<ESC>P1#E0<ESC>\\"));
  EXPECT_TRUE(bench.simulator.journal().empty());
  EXPECT_FALSE(bench.simulator.receipt_open());

  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
  ASSERT_EQ(bench.simulator.journal().size(), 1u);
  EXPECT_EQ(printed->fiscal_number, bench.simulator.journal()[0].number);
}

TEST_P(ThermalLateAnswers, AClosingWhoseAnswerIsLostIsCheckedByTheReceiptNumber) {
  bench.simulator.set_next_number(31);
  bench.simulator.inject(
      {.kind = ThermalSim::FaultKind::LateAnswer, .command = "1;0$e", .late_by = kLate});
  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
  EXPECT_EQ(printed->fiscal_number, "31");
  EXPECT_THAT(bench.printer->trace_text(), Not(HasSubstr("0$e8E")));
  ASSERT_EQ(bench.simulator.journal().size(), 1u);

  bench.simulator.inject({ThermalSim::FaultKind::Silence, "1;0$e"});
  auto lost = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "Drukarka nie odpowiada.");
  EXPECT_FALSE(lost.outcome_unknown());
  EXPECT_THAT(bench.printer->trace_text(), HasSubstr("0$e8E"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
  EXPECT_FALSE(bench.simulator.receipt_open());
}

TEST_P(ThermalLateAnswers, AClosingWhoseAnswerIsLostWithoutTwoNumbersIsUnknown) {
  bench.simulator.set_next_number(31);
  for (int unreadable : {1, 2}) {  // the reading before the closing, or the one after it
    SCOPED_TRACE(unreadable);
    const size_t printed_before = bench.simulator.journal().size();
    bench.simulator.inject(
        {ThermalSim::FaultKind::Silence, std::string(ThermalSim::kLastReceipt), unreadable});
    bench.simulator.inject({.kind = ThermalSim::FaultKind::LateAnswer,
                            .command = std::string(ThermalSim::kCashClose),
                            .late_by = kLate});
    expect_printed_unknown(bench, printed_before);
  }
}

TEST_P(ThermalLateAnswers, LastReceiptNumberIsReadFromThePrinter) {
  auto none_yet = bench.printer->last_receipt_number();
  ASSERT_TRUE(none_yet.ok()) << none_yet.error();
  EXPECT_FALSE(*none_yet);

  bench.simulator.set_next_number(42);
  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok());
  auto last = bench.printer->last_receipt_number();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, "42");
  EXPECT_EQ(*last, printed->fiscal_number);
  EXPECT_EQ(bench.printer->trace_text(),
            "> <ESC>P23#sAE<ESC>\\\n< <ESC>P1#X2026/12/16/12/00/10500/2/0/42/<ESC>\\");

  bench.simulator.inject({ThermalSim::FaultKind::Silence, "23#s"});
  auto silent = bench.printer->last_receipt_number();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "Drukarka nie odpowiada.");
}

INSTANTIATE_TEST_SUITE_P(Links, ThermalLateAnswers, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

// ---- ELZAB

class ElzabLateAnswers : public testing::TestWithParam<Transport> {
 protected:
  SteppedClock clock;
  ElzabBench bench{GetParam(), clock};
};

using ElzabSim = test_support::ElzabSimulator;
constexpr uint8_t kStatusU = 0x55, kEnd = 0x24;

TEST_P(ElzabLateAnswers, AcknowledgementsOfLinesAreReadBeforeTheEnd) {
  bench.simulator.set_line_acks(100ms);
  bench.simulator.inject({ElzabSim::FaultKind::Nak, kEnd});
  auto refused = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(refused.ok()) << bench.printer->trace_text();
  EXPECT_EQ(refused.error(), "Drukarka odrzucila rozkaz (NAK).");
  EXPECT_FALSE(refused.outcome_unknown());
  EXPECT_THAT(bench.printer->trace_text(), EndsWith("< 06 06 06\n> 1B 24\n< 15"));
  EXPECT_TRUE(bench.simulator.journal().empty());

  // Someone finishes the refused receipt at the printer; the next ones print, and nothing the
  // printer said about their lines passes for a status byte.
  bench.simulator.cancel_open_receipt();
  for (int i = 0; i < 2; ++i) {
    auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
    EXPECT_THAT(bench.printer->trace_text(), EndsWith("< 06 06 06\n> 1B 24\n< 06"));
  }
  EXPECT_EQ(bench.simulator.journal().size(), 2u);
  auto status = bench.printer->check_status();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "Drukarka odpowiada (protokol ELZAB) i jest gotowa.");
}

// The protocol has no receipt number: once the end went out, a lost acknowledgement leaves the
// outcome unknown, whether the printer printed the receipt or not.
TEST_P(ElzabLateAnswers, AnEndWhoseAcknowledgementIsLostLeavesTheOutcomeUnknown) {
  struct Row {
    const char* name;
    ElzabSim::Fault fault;
    size_t printed;
  };
  const Row rows[] = {
      {"printed, acknowledged late",
       {.kind = ElzabSim::FaultKind::LateAnswer, .command = kEnd, .late_by = kElzabLate},
       1},
      {"not printed, no answer", {.kind = ElzabSim::FaultKind::Silence, .command = kEnd}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = bench.simulator.journal().size();
    bench.simulator.inject(row.fault);
    auto lost = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_FALSE(lost.ok()) << bench.printer->trace_text();
    EXPECT_TRUE(lost.outcome_unknown());
    EXPECT_EQ(lost.error(), "Drukarka nie odpowiada.");
    EXPECT_THAT(bench.printer->trace_text(), EndsWith("> 1B 24"));
    EXPECT_EQ(bench.simulator.journal().size(), before + row.printed);
    bench.simulator.cancel_open_receipt();
  }
}

TEST_P(ElzabLateAnswers, ALateStatusAnswerDoesNotRefuseTheNextReceipt) {
  bench.simulator.inject(
      {.kind = ElzabSim::FaultKind::LateAnswer, .command = kStatusU, .late_by = kElzabLate});
  auto status = bench.printer->check_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Drukarka nie odpowiada.");

  auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << bench.printer->trace_text();
  EXPECT_THAT(bench.printer->trace_text(), HasSubstr(kPassedOver + "06 00"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
}

TEST_P(ElzabLateAnswers, LastReceiptNumberIsNothingWithoutAskingThePrinter) {
  size_t before = bench.simulator.commands().size();
  auto last = bench.printer->last_receipt_number();
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(*last);
  EXPECT_EQ(bench.simulator.commands().size(), before);
  EXPECT_EQ(bench.printer->trace_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Links, ElzabLateAnswers, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
}  // namespace velmora::fiscal
