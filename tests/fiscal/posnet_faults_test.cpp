#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fiscal/posnet_protocol.h"
#include "posnet_test_bench.h"
#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using Sim = test_support::PosnetSimulator;

// Two lines, two payments and a cashier: every command of a receipt is sent.
Payload visit() {
  Payload payload;
  payload.receipt_number = "PAR/2026/0002";
  payload.lines = {{"Karma dla psa", "2", 1250, 2500, "8"},
                   {"Szczepienie wścieklizna", "1", 8000, 8000, "23"}};
  payload.total_gross = 10500;
  payload.payments = {{"card", 6000}, {"cash", 4500}};
  return payload;
}

// Where the fault strikes, the code the printer gives there, and whether the driver cancels.
struct Step {
  const char* command;
  int occurrence;
  const char* code;
  const char* code_text;
  bool cancels;
};

const Step kSteps[] = {
    {"ftrcfg", 1, "2002", "Drukarka nie ma zaprogramowanego naglowka.", false},
    {"trinit", 1, "2034", "Drukarka nie jest w trybie fiskalnym.", false},
    {"trline", 2, "2000", "Stawka VAT pozycji nie jest zaprogramowana w drukarce.", true},
    {"trpayment", 2, "2705", "Drukarka nie zna tej formy platnosci.", true},
    {"trend", 1, "1953", "Formy platnosci nie zgadzaja sie z kwota do zaplaty.", true},
};

struct Fault {
  Sim::FaultKind kind;
  const char* name;
};

const Fault kFaults[] = {
    {Sim::FaultKind::ErrorCode, "code"},
    {Sim::FaultKind::Garbage, "garbage"},
    {Sim::FaultKind::Silence, "silence"},
    {Sim::FaultKind::DropLink, "drop"},
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.command; }
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

using FaultCase = std::tuple<Transport, Step, Fault>;

class PosnetFaults : public testing::TestWithParam<FaultCase> {
 protected:
  PosnetFaults() {
    // Every reading of the clock moves it a second on: a silent printer is given up after a
    // few reads instead of eight seconds.
    clock.set_step(std::chrono::seconds(1));
  }

  // The failure text; a dropped link is reported in the system's words.
  std::string expected_text() const {
    auto [transport, step, fault] = GetParam();
    switch (fault.kind) {
      case Sim::FaultKind::ErrorCode: return step.code_text;
      case Sim::FaultKind::Garbage: return "Brak poczatku ramki";
      default: return "Drukarka nie odpowiada.";
    }
  }

  test_support::ManualClock clock;
  PosnetBench bench{std::get<0>(GetParam()), clock};
};

TEST_P(PosnetFaults, AFaultEndsTheReceiptWithItsTextAndNoReceipt) {
  auto [transport, step, fault] = GetParam();
  Sim::Fault injected{fault.kind, step.command, step.occurrence, step.code};
  bench.simulator.inject(injected);

  auto outcome = bench.printer->print_receipt(visit(), "Anna Nowak", false);
  ASSERT_FALSE(outcome.ok()) << bench.printer->trace_text();
  // A hang-up strikes while the frame is still going out or once it waits for the answer; a
  // pty whose far end is gone may also just fall silent.
  bool dropped = fault.kind == Sim::FaultKind::DropLink;
  bool write_failed = dropped && outcome.error().starts_with("Blad zapisu do drukarki: ");
  if (dropped) {
    EXPECT_TRUE(write_failed || outcome.error().starts_with("Blad odczytu z drukarki: ") ||
                outcome.error() == "Drukarka nie odpowiada.")
        << outcome.error();
  } else {
    EXPECT_EQ(outcome.error(), expected_text());
  }
  EXPECT_TRUE(bench.simulator.journal().empty());

  // The trace ends with the failed exchange (and the cancel where one is due).
  std::string trace = bench.printer->trace_text();
  std::string failed_line = "> [STX]" + std::string(step.command) + "[TAB]";
  auto at = trace.rfind(failed_line);
  ASSERT_NE(at, std::string::npos) << trace;
  auto answer_at = trace.find('\n', at);
  std::string answer = answer_at == std::string::npos ? "" : trace.substr(answer_at + 1);
  switch (fault.kind) {
    case Sim::FaultKind::ErrorCode:
      EXPECT_THAT(answer, StartsWith("< [STX]ERR[TAB]ec" + std::string(step.code)));
      break;
    case Sim::FaultKind::Garbage: EXPECT_THAT(answer, StartsWith("< [15]garbage[ETX]")); break;
    default:
      if (!write_failed) {
        EXPECT_THAT(answer, StartsWith("< (brak odpowiedzi) " + outcome.error()));
      }
  }
  if (step.cancels) {
    EXPECT_THAT(answer, HasSubstr("> [STX]prncancel[TAB]#6B3B[ETX]"));
  } else {
    EXPECT_THAT(trace, testing::Not(HasSubstr("prncancel")));
  }

  // No receipt is left open, and the next attempt prints the receipt once.
  EXPECT_FALSE(bench.simulator.receipt_open());
  if (dropped && transport == Transport::Pty) return;  // the pty's printer end is closed
  if (dropped) bench.connect();
  auto again = bench.printer->print_receipt(visit(), "Anna Nowak", false);
  ASSERT_TRUE(again.ok()) << again.error() << "\n" << bench.printer->trace_text();
  auto journal = bench.simulator.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(again->fiscal_number, journal[0].number);
  EXPECT_EQ(journal[0].payments.size(), 2u);
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  auto [transport, step, fault] = info.param;
  return std::string(transport == Transport::Pty ? "pty" : "tcp") + "_" + step.command + "_" +
         fault.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, PosnetFaults,
                         testing::Combine(testing::Values(Transport::Pty, Transport::Tcp),
                                          testing::ValuesIn(kSteps), testing::ValuesIn(kFaults)),
                         case_name);

class PosnetFooterFaults : public testing::TestWithParam<Transport> {
 protected:
  PosnetBench bench{GetParam(), system_clock()};
};

// The footer variant's own configuration and opening end the receipt without a cancel; the
// configuration is then sent without the NIP, which the printer may have taken.
TEST_P(PosnetFooterFaults, FailuresOfTheFooterVariantEndTheReceipt) {
  const std::pair<const char*, int> steps[] = {{"ftrcfg", 2}, {"trinit", 2}};
  for (const auto& [command, occurrence] : steps) {
    SCOPED_TRACE(command);
    Payload payload = visit();
    payload.buyer_tax_id = "5260250274";
    bench.simulator.inject({Sim::FaultKind::ErrorCode, "trnipset", 1, "2031"});
    bench.simulator.inject({Sim::FaultKind::ErrorCode, command, occurrence, "40"});
    auto outcome = bench.printer->print_receipt(payload, "Anna Nowak", true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Drukarka zajeta przez inny program albo interfejs.");
    auto commands = bench.simulator.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], command);
    EXPECT_EQ(commands.back(), "ftrcfg");
    EXPECT_TRUE(bench.simulator.journal().empty());
    EXPECT_FALSE(bench.simulator.receipt_open());
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PosnetFooterFaults, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
}  // namespace velmora::fiscal
