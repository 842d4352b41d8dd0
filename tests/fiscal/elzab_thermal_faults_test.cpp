#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "elzab_thermal_test_bench.h"
#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using Sim = test_support::ElzabThermalSimulator;

// Where the fault strikes, the error number the printer gives there, and whether the driver
// cancels. The frame line is how the failed command starts in the trace.
struct Step {
  const char* command;
  int occurrence;
  uint32_t number;
  const char* number_text;
  const char* frame;
  bool cancels;
};

const Step kSteps[] = {
    {"1#e", 1, 98, "Zwora serwisowa: sprzedaz zablokowana.", "> <ESC>P1#e88", false},
    {"0$h", 1, 40, "Brak naglowka w drukarce (tryb fiskalny).", "> <ESC>P0$h83", false},
    {"$l", 2, 18, "Niejednoznaczna stawka zwolniona w drukarce.", "> <ESC>P2$l", true},
    {"1;0$e", 1, 1, "Nie zainicjalizowany zegar drukarki.", "> <ESC>P1;0$e", true},
};

struct Fault {
  Sim::FaultKind kind;
  const char* name;
};

const Fault kFaults[] = {
    {Sim::FaultKind::ErrorNumber, "number"},
    {Sim::FaultKind::Garbage, "garbage"},
    {Sim::FaultKind::Silence, "silence"},
    {Sim::FaultKind::DropLink, "drop"},
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.command; }
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

using FaultCase = std::tuple<Transport, Step, Fault>;

const std::string kGarbageText = "Nieczytelna odpowiedz drukarki: <ESC>Pgarbage[FF]<ESC>\\";
const std::string kQueryLine = "> <ESC>P#n<ESC>\\";
const std::string kCancelLine = "> <ESC>P0$e8E<ESC>\\";

class ElzabThermalFaults : public testing::TestWithParam<FaultCase> {
 protected:
  ElzabThermalFaults() {
    // Every reading of the clock moves it a second on: a silent printer is given up after a
    // few reads instead of eight seconds.
    clock.set_step(std::chrono::seconds(1));
  }

  test_support::ManualClock clock;
  ElzabThermalBench bench{std::get<0>(GetParam()), clock};
};

TEST_P(ElzabThermalFaults, AFaultEndsTheReceiptWithItsTextAndNoReceipt) {
  auto [transport, step, fault] = GetParam();
  bench.simulator.inject({fault.kind, step.command, step.occurrence, step.number});

  auto outcome = bench.printer->print_receipt(two_line_visit(), "Anna Nowak", false);
  std::string trace = bench.printer->trace_text();
  ASSERT_FALSE(outcome.ok()) << trace;
  // A hang-up strikes while a frame is still going out or once the driver waits for the
  // answer; a pty whose far end is gone may also just fall silent.
  bool dropped = fault.kind == Sim::FaultKind::DropLink;
  bool write_failed = dropped && outcome.error().starts_with("Blad zapisu do drukarki: ");
  switch (fault.kind) {
    case Sim::FaultKind::ErrorNumber: EXPECT_EQ(outcome.error(), step.number_text); break;
    case Sim::FaultKind::Garbage: EXPECT_EQ(outcome.error(), kGarbageText); break;
    case Sim::FaultKind::Silence: EXPECT_EQ(outcome.error(), "Drukarka nie odpowiada."); break;
    default:
      EXPECT_TRUE(write_failed || outcome.error().starts_with("Blad odczytu z drukarki: ") ||
                  outcome.error() == "Drukarka nie odpowiada.")
          << outcome.error();
  }
  EXPECT_TRUE(bench.simulator.journal().empty());

  // The trace keeps the failed exchange: the command, its error query unless the write failed
  // before it, and the answer when one came; then the cancel where one is due.
  auto at = trace.rfind(step.frame);
  ASSERT_NE(at, std::string::npos) << trace;
  std::string failed = trace.substr(at);
  switch (fault.kind) {
    case Sim::FaultKind::ErrorNumber:
      EXPECT_THAT(failed, HasSubstr("\n" + kQueryLine + "\n< <ESC>P1#E" +
                                    std::to_string(step.number) + "<ESC>\\"));
      break;
    case Sim::FaultKind::Garbage:
      EXPECT_THAT(failed, HasSubstr("\n" + kQueryLine + "\n< <ESC>Pgarbage[FF]<ESC>\\"));
      break;
    case Sim::FaultKind::Silence: {
      // No answer, so no "< " line between the query and what follows.
      std::string after_query = failed.substr(failed.find(kQueryLine) + kQueryLine.size());
      EXPECT_THAT(after_query, Not(StartsWith("\n<")));
      break;
    }
    default:
      if (!write_failed) {
        EXPECT_THAT(failed, HasSubstr(kQueryLine));
      }
  }
  if (step.cancels) {
    // Over a dropped link the cancel may fail to go out; it is tried all the same.
    EXPECT_THAT(failed, HasSubstr("\n" + kCancelLine + (dropped ? "" : "\n" + kQueryLine)));
  } else {
    EXPECT_THAT(trace, Not(HasSubstr("0$e8E")));
  }
  // The last receipt's number is asked for only around the closing: before it, and after it
  // when its answer is lost.
  if (std::string_view(step.command) != "1;0$e") {
    EXPECT_THAT(trace, Not(HasSubstr("23#s")));
  }

  // No receipt is left open, and the next attempt prints the receipt once.
  EXPECT_FALSE(bench.simulator.receipt_open());
  if (dropped && transport == Transport::Pty) return;  // the pty's printer end is closed
  if (dropped) bench.connect();
  auto again = bench.printer->print_receipt(two_line_visit(), "Anna Nowak", false);
  ASSERT_TRUE(again.ok()) << again.error() << "\n" << bench.printer->trace_text();
  auto journal = bench.simulator.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(again->fiscal_number, journal[0].number);
  EXPECT_EQ(journal[0].lines.size(), 2u);
  EXPECT_EQ(journal[0].payment, "cash");
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  auto [transport, step, fault] = info.param;
  std::string command;
  for (char c : std::string_view(step.command)) command += std::isalnum(c) ? c : '_';
  return std::string(transport == Transport::Pty ? "pty" : "tcp") + "_" + command + "_" +
         fault.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, ElzabThermalFaults,
                         testing::Combine(testing::Values(Transport::Pty, Transport::Tcp),
                                          testing::ValuesIn(kSteps), testing::ValuesIn(kFaults)),
                         case_name);

class ElzabThermalNumberFaults : public testing::TestWithParam<Transport> {
 protected:
  ElzabThermalNumberFaults() { clock.set_step(std::chrono::seconds(1)); }

  test_support::ManualClock clock;
  ElzabThermalBench bench{GetParam(), clock};
};

// Once the closing went through the receipt is printed: a number query that fails only leaves
// it without a number, and nothing is cancelled.
TEST_P(ElzabThermalNumberFaults, AReceiptWhoseNumberCannotBeReadIsStillPrinted) {
  const Sim::FaultKind kinds[] = {Sim::FaultKind::Garbage, Sim::FaultKind::Silence,
                                  Sim::FaultKind::DropLink};
  for (auto kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    size_t before = bench.simulator.journal().size();
    // The first query, before the closing, goes through; the one after it fails.
    bench.simulator.inject({kind, "23#s", 2});
    auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
    EXPECT_FALSE(outcome->fiscal_number);
    EXPECT_EQ(bench.simulator.journal().size(), before + 1);
    EXPECT_THAT(bench.printer->trace_text(), HasSubstr("> <ESC>P23#sAE<ESC>\\"));
    EXPECT_THAT(bench.printer->trace_text(), Not(HasSubstr("0$e8E")));
    if (kind == Sim::FaultKind::DropLink) break;
  }
}

// A printer set to the ELZAB protocol acknowledges the bytes and sends no frame: after the
// read time the driver says which protocol to choose.
TEST_P(ElzabThermalNumberFaults, APrinterOnTheOtherProtocolIsToldApart) {
  bench.simulator.inject({Sim::FaultKind::Garbage, "1#e", 1, 0, "\x06"});
  auto outcome = bench.printer->check_status();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(),
            "Drukarka mowi innym protokolem. W drukarce wybierz: 2 USTAWIENIA > 1 PARAMETRY "
            "TRANSMISJI > 2 USTAWIENIA USLUG > PROTOKOL > THERMAL, potem sprobuj jeszcze raz.");
  EXPECT_EQ(bench.printer->trace_text(), "> <ESC>P1#e88<ESC>\\\n> <ESC>P#n<ESC>\\\n< [06]");
}

// Stray bytes before an answer frame do not hide its error number.
TEST_P(ElzabThermalNumberFaults, StrayBytesBeforeAnAnswerAreShownAndSkipped) {
  bench.simulator.inject({Sim::FaultKind::StrayBytes, "0$h", 1, 0, "\x15\x15"});
  auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << bench.printer->trace_text();
  EXPECT_THAT(bench.printer->trace_text(),
              HasSubstr("> <ESC>P0$h83<ESC>\\\n> <ESC>P#n<ESC>\\\n< [15][15]<ESC>P1#E0<ESC>\\"));
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, ElzabThermalNumberFaults,
                         testing::Values(Transport::Pty, Transport::Tcp), transport_name);

}  // namespace
}  // namespace velmora::fiscal
