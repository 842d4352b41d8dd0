#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "elzab_test_bench.h"
#include "fiscal/elzab_commands.h"
#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using testing::AnyOf;
using testing::EndsWith;
using testing::Eq;
using testing::HasSubstr;
using testing::StartsWith;
using Sim = test_support::ElzabSimulator;

constexpr uint8_t kT = 0x54, kU = 0x55, kEnd = 0x24;
const std::string kNakText = "Drukarka odrzucila rozkaz (NAK).";
const std::string kOddText = "Nieczytelna odpowiedz drukarki: 41";
const std::string kSilentText = "Drukarka nie odpowiada.";

// Where the fault strikes. Lines and the total are not acknowledged: a fault there shows at
// the end of the receipt. From the begin on, a receipt is left open in the printer.
struct Step {
  const char* name;
  uint8_t command;
  int occurrence;
  bool acknowledged;
  bool leaves_receipt_open;
};

const Step kSteps[] = {
    {"status_t", 0x54, 1, true, false},  {"status_u", 0x55, 1, true, false},
    {"vat_rates", 0xD1, 1, true, false}, {"begin", 0x21, 1, true, false},
    {"line", 0x06, 2, false, true},      {"total", 0x07, 1, false, true},
    {"end", 0x24, 1, true, true},
};

struct Fault {
  Sim::FaultKind kind;
  const char* name;
};

const Fault kFaults[] = {
    {Sim::FaultKind::Nak, "nak"},
    {Sim::FaultKind::OddByte, "odd_byte"},
    {Sim::FaultKind::Silence, "silence"},
    {Sim::FaultKind::DropLink, "drop"},
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

using FaultCase = std::tuple<Transport, Step, Fault>;

// Waits until the printer has taken `command` last. Lines and the total are not acknowledged,
// so the driver may take an early refusal for the answer to the end while the printer's own
// answer to the end is still to come; and a driver that gave up on a silent printer may be done
// before the printer's thread has even noted the command.
void wait_for_last_command(const Sim& sim, uint8_t command) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto commands = sim.commands();
    if (!commands.empty() && commands.back() == command) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Every reading of the clock moves it two seconds on: a silent printer is given up after a
// few reads of the link instead of ten seconds.
class SteppedClock : public test_support::ManualClock {
 public:
  SteppedClock() { set_step(std::chrono::seconds(2)); }
};

class ElzabFaults : public testing::TestWithParam<FaultCase> {
 protected:
  SteppedClock clock;
  ElzabBench bench{std::get<0>(GetParam()), clock};
};

TEST_P(ElzabFaults, AFaultEndsTheReceiptWithItsTextAndKeepsTheTrace) {
  auto [transport, step, fault] = GetParam();
  bench.simulator.inject({fault.kind, step.command, step.occurrence});

  auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(outcome.ok()) << bench.printer->trace_text();
  const std::string trace = bench.printer->trace_text();
  const std::string& text = outcome.error();
  // The sequence whose answer ended the receipt: the faulty one, or the end after it.
  const std::string failed =
      "> " + trace_hex_text(elzab_esc_command(step.acknowledged ? step.command : kEnd));
  const bool dropped = fault.kind == Sim::FaultKind::DropLink;
  if (dropped) {
    // A hang-up strikes while a sequence goes out or once the driver waits for the answer; a
    // pty whose far end is gone may also just fall silent.
    EXPECT_THAT(text, AnyOf(StartsWith("Blad zapisu do drukarki: "),
                            StartsWith("Blad odczytu z drukarki: "), Eq(kSilentText)));
  } else if (step.acknowledged) {
    switch (fault.kind) {
      case Sim::FaultKind::Nak:
        EXPECT_EQ(text, kNakText);
        EXPECT_THAT(trace, EndsWith(failed + "\n< 15"));
        break;
      case Sim::FaultKind::OddByte:
        EXPECT_EQ(text, kOddText);
        EXPECT_THAT(trace, EndsWith(failed + "\n< 41"));
        break;
      default: EXPECT_EQ(text, kSilentText); EXPECT_THAT(trace, EndsWith(failed));
    }
  } else {
    // The printer refuses the end of a receipt that lacks a line or its total. An odd byte
    // after a line may still be on its way when the driver discards stale input.
    if (fault.kind == Sim::FaultKind::OddByte) {
      EXPECT_THAT(text, AnyOf(Eq(kNakText), Eq(kOddText)));
    } else {
      EXPECT_EQ(text, kNakText);
    }
    EXPECT_THAT(trace, HasSubstr(failed + "\n< "));
  }
  EXPECT_THAT(trace, StartsWith("> 1B 54"));
  EXPECT_TRUE(bench.simulator.journal().empty());
  // Only an end that went out and got no answer leaves the outcome unknown; an answered refusal
  // is an ordinary failure. (A hang-up may strike before a sequence has gone out.)
  if (!dropped) {
    EXPECT_EQ(outcome.outcome_unknown(),
              step.command == kEnd && fault.kind == Sim::FaultKind::Silence);
  } else if (step.command == kEnd && !text.starts_with("Blad zapisu")) {
    EXPECT_TRUE(outcome.outcome_unknown());
  }
  // Nothing is sent after a refused acknowledgement.
  if (!dropped) {
    const uint8_t last = step.acknowledged ? step.command : kEnd;
    wait_for_last_command(bench.simulator, last);
    auto commands = bench.simulator.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), last);
  }
  EXPECT_EQ(bench.simulator.receipt_open(), step.leaves_receipt_open);

  if (dropped && transport == Transport::Pty) return;  // the pty's printer end is closed
  // The next job cycle opens a fresh link.
  bench.connect();
  if (step.leaves_receipt_open) {
    // No cancel is sent: the printer keeps the receipt, and the next one is refused until
    // someone finishes it at the printer.
    size_t before = bench.simulator.commands().size();
    auto refused = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Drukarka ma w pamieci niedokonczony dokument.");
    EXPECT_EQ(bench.simulator.commands().size(), before + 2);
    bench.simulator.cancel_open_receipt();
  }
  auto again = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_TRUE(again.ok()) << again.error() << "\n" << bench.printer->trace_text();
  ASSERT_EQ(bench.simulator.journal().size(), 1u);
  EXPECT_EQ(bench.simulator.journal()[0].lines.size(), 2u);
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  auto [transport, step, fault] = info.param;
  return std::string(transport == Transport::Pty ? "pty" : "tcp") + "_" + step.name + "_" +
         fault.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, ElzabFaults,
                         testing::Combine(testing::Values(Transport::Pty, Transport::Tcp),
                                          testing::ValuesIn(kSteps), testing::ValuesIn(kFaults)),
                         case_name);

class ElzabShortAnswers : public testing::TestWithParam<Transport> {
 protected:
  SteppedClock clock;
  ElzabBench bench{GetParam(), clock};
};

TEST_P(ElzabShortAnswers, ShortAnswersAndRefusedQueriesAreTold) {
  bench.simulator.inject({Sim::FaultKind::ShortAnswer, 0xD1});
  auto outcome = bench.printer->print_receipt(two_line_visit(), "", false);
  ASSERT_FALSE(outcome.ok());
  const std::string thirteen = "08 FC 03 20 01 F4 00 00 40 00 00 00 00";
  EXPECT_EQ(outcome.error(), "Za krotka odpowiedz drukarki: " + thirteen);
  EXPECT_THAT(bench.printer->trace_text(), EndsWith("> 1B D1\n< 06\n< " + thirteen));

  // A status query acknowledged without its byte.
  bench.simulator.inject({Sim::FaultKind::ShortAnswer, kU});
  auto status = bench.printer->check_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kSilentText);
  EXPECT_EQ(bench.printer->trace_text(), "> 1B 54\n< 06\n< 00\n> 1B 55\n< 06");

  // The status check fails on a refused query: that is no answer about the printer.
  bench.simulator.inject({Sim::FaultKind::Nak, kT});
  status = bench.printer->check_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kNakText);
  EXPECT_EQ(bench.printer->trace_text(), "> 1B 54\n< 15");
  EXPECT_TRUE(bench.simulator.journal().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, ElzabShortAnswers, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
}  // namespace velmora::fiscal
