/*
 * Feeds raw ELZAB frames straight into the simulator and checks its replies, journal, status bytes
 * and fault injection, with no driver or link. Commands get an ACK or NAK, while line and total
 * frames get an empty reply even when taken. The simulator must therefore refuse the end of any
 * receipt that went wrong. Every arriving command is recorded, and the driver tests compare
 * against that record.
 */
#include "support/elzab_simulator.h"

#include <gtest/gtest.h>

#include "fiscal/elzab_commands.h"

// The simulator stands in for the printer in the driver's and the factory's tests: its own
// checks must hold, or those tests prove nothing.
namespace velmora::fiscal {
namespace {

using Sim = test_support::ElzabSimulator;

const std::string kAck = "\x06";
const std::string kNak = "\x15";

// Sends a bare command and keeps only the reply bytes of the feed result.
std::string send(Sim& sim, uint8_t command) { return sim.feed(elzab_esc_command(command)).reply; }

// One line of quantity 1 whose price and value are both `value`, at rate code 1 unless given.
std::string line(uint32_t value, uint8_t rate_code = 1) {
  return elzab_esc_line_frame("Kot", {1, 0}, value, rate_code, value);
}

TEST(ElzabSimulator, PrintsOnlyAReceiptThatAddsUp) {
  Sim sim;
  EXPECT_EQ(sim.feed(line(100)).reply, kNak);  // no receipt begun
  EXPECT_EQ(send(sim, elzab_command::kEndReceipt), kNak);
  EXPECT_EQ(send(sim, elzab_command::kBeginReceipt), kAck);
  EXPECT_EQ(send(sim, elzab_command::kBeginReceipt), kNak);
  EXPECT_EQ(sim.feed(line(100)).reply, "");
  EXPECT_EQ(sim.feed(line(250)).reply, "");
  EXPECT_EQ(sim.feed(elzab_esc_total_frame(300)).reply, "");
  // 100 + 250 = 350 were sold against a total of 300, so the end is refused and the receipt stays
  // open. The later total frame replaces it.
  EXPECT_EQ(send(sim, elzab_command::kEndReceipt), kNak);  // 350 was sold
  EXPECT_TRUE(sim.receipt_open());
  // While a receipt is open the T status byte is 02; after the end it is back to 00.
  EXPECT_EQ(send(sim, elzab_command::kStatusT), kAck + "\x02");
  EXPECT_EQ(sim.feed(elzab_esc_total_frame(350)).reply, "");
  EXPECT_EQ(send(sim, elzab_command::kEndReceipt), kAck);
  ASSERT_EQ(sim.journal().size(), 1u);
  EXPECT_EQ(sim.journal()[0].total, 350u);
  EXPECT_EQ(sim.journal()[0].lines.size(), 2u);
  EXPECT_EQ(send(sim, elzab_command::kStatusT), kAck + std::string(1, '\0'));
}

TEST(ElzabSimulator, RefusesMalformedLinesAndTheEndAfterThem) {
  const std::string good = line(100);
  auto broken = [&](size_t at, char byte) {
    std::string frame = good;
    frame[at] = byte;
    return frame;
  };
  const std::string cases[] = {
      broken(2, 'x'),    // no space after the header
      broken(31, 'x'),   // no separator after the name
      broken(36, 5),     // five decimals
      broken(37, 'S'),   // not "szt."
      broken(45, 0x00),  // no rate mark
      broken(46, 8),     // no such rate code
      line(0),           // nothing to sell
      good.substr(0, 3) + "Kot" + std::string(25, ' ') + good.substr(31),  // name too short
  };
  for (const auto& frame : cases) {
    Sim sim;
    ASSERT_EQ(send(sim, elzab_command::kBeginReceipt), kAck);
    EXPECT_EQ(sim.feed(frame).reply, kNak);
    // Even a zero total, matching what was accepted, cannot end a receipt once a line was refused.
    EXPECT_EQ(sim.feed(elzab_esc_total_frame(0)).reply, "");
    EXPECT_EQ(send(sim, elzab_command::kEndReceipt), kNak);
    EXPECT_TRUE(sim.journal().empty());
  }
}

TEST(ElzabSimulator, ReadsSequencesInPiecesAndAnswersQueries) {
  Sim sim;
  std::string frame = line(100);
  ASSERT_EQ(send(sim, elzab_command::kBeginReceipt), kAck);
  // A frame split across feeds is buffered, and nothing is answered until a sequence completes.
  EXPECT_EQ(sim.feed(frame.substr(0, 20)).reply, "");
  EXPECT_EQ(sim.feed(frame.substr(20) + elzab_esc_total_frame(100)).reply, "");
  // The end arrives one byte at a time, and the ACK comes with its last byte.
  EXPECT_EQ(sim.feed("\x1B").reply, "");
  EXPECT_EQ(sim.feed("$").reply, kAck);
  EXPECT_EQ(sim.journal().size(), 1u);

  // Rates set here replace the defaults, and the query answers them after its ACK.
  sim.set_vat_rates({2300, 800, 0, 0, 0x4000, 0, 1});
  EXPECT_EQ(trace_hex_text(send(sim, elzab_command::kVatRates)),
            "06 08 FC 03 20 00 00 00 00 40 00 00 00 00 01");
  // Each status query answers an ACK and its byte, and the T byte set here makes begin refused.
  sim.set_status(0x08, 0x42);
  EXPECT_EQ(trace_hex_text(send(sim, elzab_command::kStatusT) + send(sim, elzab_command::kStatusU)),
            "06 08 06 42");
  EXPECT_EQ(send(sim, elzab_command::kBeginReceipt), kNak);  // no daily report
}

TEST(ElzabSimulator, AnswersTheProbeAsConfiguredAndFaultsStrikeAtTheChosenArrival) {
  Sim sim;
  // The probe's T answer is set apart from faults, while U keeps answering normally.
  sim.set_esc_t_answer(Sim::EscTAnswer::Nak);
  EXPECT_EQ(send(sim, elzab_command::kStatusT), kNak);
  sim.set_esc_t_answer(Sim::EscTAnswer::Silence);
  EXPECT_EQ(send(sim, elzab_command::kStatusT), "");
  EXPECT_EQ(send(sim, elzab_command::kStatusU), kAck + std::string(1, '\0'));

  // Occurrence 2 strikes only the second U after injection, replacing its whole reply; the third
  // is normal again.
  sim.inject({Sim::FaultKind::OddByte, elzab_command::kStatusU, 2, "\x07"});
  EXPECT_EQ(send(sim, elzab_command::kStatusU), kAck + std::string(1, '\0'));
  EXPECT_EQ(send(sim, elzab_command::kStatusU), "\x07");
  EXPECT_EQ(send(sim, elzab_command::kStatusU), kAck + std::string(1, '\0'));
  // A dropped link is reported on the feed result, and the begin takes no effect.
  sim.inject({Sim::FaultKind::DropLink, elzab_command::kBeginReceipt});
  EXPECT_TRUE(sim.feed(elzab_esc_command(elzab_command::kBeginReceipt)).drop);
  EXPECT_FALSE(sim.receipt_open());
  // Every arrival is recorded, the NAKed, silent, faulted and dropped ones included.
  EXPECT_EQ(sim.commands(), (std::vector<uint8_t>{0x54, 0x54, 0x55, 0x55, 0x55, 0x55, 0x21}));
}

}  // namespace
}  // namespace velmora::fiscal
