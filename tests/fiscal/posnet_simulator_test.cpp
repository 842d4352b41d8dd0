/*
 * Checks the simulated printer that stands in for a real one. It refuses commands sent out of
 * transaction order, malformed fields, unknown payment types and totals that do not match, each
 * with a code the driver turns into a message. It also joins frames that arrive in pieces and
 * injects faults at a chosen arrival of a command. The send helper frames a command, feeds it in,
 * and reduces the reply to "ok" or the decoded error text.
 */
#include "support/posnet_simulator.h"

#include <gtest/gtest.h>

#include "fiscal/posnet_protocol.h"

// The simulator stands in for the printer in the driver's and the job poller's tests: its own
// checks must hold, or those tests prove nothing.
namespace velmora::fiscal {
namespace {

using Sim = test_support::PosnetSimulator;

// The reply is read with the driver's own reply reader, so each refusal is checked in the words a
// user would see.
std::string send(Sim& sim, const std::string& command, const PosnetFields& params = {}) {
  auto out = sim.feed(posnet_frame(command, params));
  auto reply = posnet_read_reply(out.reply);
  return reply ? "ok" : reply.error();
}

TEST(PosnetSimulator, RefusesWhatAPrinterRefuses) {
  Sim sim;
  const std::string refused_state = "Zly stan transakcji w drukarce; anulowano.";
  // A line sent before trinit is refused, and so is a second trinit while a receipt is open.
  EXPECT_EQ(
      send(sim, "trline",
           {{"na", "A"}, {"vt", "0"}, {"pr", "100"}, {"st", "0"}, {"wa", "100"}, {"il", "1.000"}}),
      refused_state);
  EXPECT_EQ(send(sim, "trinit", {{"bm", "0"}}), "ok");
  EXPECT_EQ(send(sim, "trinit", {{"bm", "0"}}), refused_state);
  EXPECT_EQ(send(sim, "trend", {{"to", "0"}, {"fp", "0"}}), "Paragon bez pozycji.");
  // il must carry three decimals: 1.500 with price 100 and value 150 is accepted, while "1.5" is
  // refused as a bad parameter.
  EXPECT_EQ(
      send(sim, "trline",
           {{"na", "A"}, {"vt", "0"}, {"pr", "100"}, {"st", "0"}, {"wa", "150"}, {"il", "1.500"}}),
      "ok");
  EXPECT_EQ(
      send(sim, "trline",
           {{"na", "B"}, {"vt", "0"}, {"pr", "100"}, {"st", "0"}, {"wa", "100"}, {"il", "1.5"}}),
      "Bledny parametr rozkazu. Sprawdz sterownik.");
  EXPECT_EQ(send(sim, "trnipset", {{"ni", "123456789"}}),
            "Bledny NIP nabywcy: wymagane dokladnie 10 cyfr.");
  EXPECT_EQ(send(sim, "trpayment", {{"ty", "9"}, {"wa", "150"}}),
            "Drukarka nie zna tej formy platnosci.");
  EXPECT_EQ(send(sim, "trpayment", {{"ty", "2"}, {"wa", "100"}}), "ok");
  // The receipt's lines add up to 150. A total of 140 fails the value check. The refused ty9
  // payment was not counted, so only 100 is paid, and trend with 150 fails on payments. A refused
  // trend leaves the receipt open, so after 50 more in cash it closes as receipt "1".
  EXPECT_EQ(send(sim, "trend", {{"to", "140"}, {"fp", "140"}}),
            "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia.");
  EXPECT_EQ(send(sim, "trend", {{"to", "150"}, {"fp", "150"}}),
            "Formy platnosci nie zgadzaja sie z kwota do zaplaty.");
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_EQ(send(sim, "trpayment", {{"ty", "0"}, {"wa", "50"}}), "ok");
  EXPECT_EQ(send(sim, "trend", {{"to", "150"}, {"fp", "150"}}), "ok");
  ASSERT_EQ(sim.journal().size(), 1u);
  EXPECT_EQ(sim.journal()[0].number, "1");
}

TEST(PosnetSimulator, ReadsFramesInPiecesAndRefusesBadChecksums) {
  Sim sim;
  std::string frame = posnet_frame("sdev", {});
  // Half a frame gets no reply; the simulator keeps the bytes until the rest arrives.
  EXPECT_TRUE(sim.feed(frame.substr(0, 3)).reply.empty());
  auto reply = posnet_read_reply(sim.feed(frame.substr(3)).reply);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*posnet_field(*reply, "nm"), "Posnet Thermal HD");

  // A frame with a bad checksum is answered with the bad-parameter code.
  auto refused = posnet_read_reply(sim.feed("\x02sdev\t#0000\x03").reply);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Bledny parametr rozkazu. Sprawdz sterownik.");
}

TEST(PosnetSimulator, FaultsStrikeAtTheChosenArrival) {
  Sim sim;
  // Occurrence 2 hits only the second sdev; the third one is served normally.
  sim.inject({Sim::FaultKind::ErrorCode, "sdev", 2, "2704"});
  EXPECT_EQ(send(sim, "sdev"), "ok");
  EXPECT_EQ(send(sim, "sdev"), "Slaby akumulator albo brak zasilacza drukarki.");
  EXPECT_EQ(send(sim, "sdev"), "ok");
  sim.inject({Sim::FaultKind::Silence, "sdev", 1, {}});
  // Silence gives an empty reply, and the next command still gets an answer.
  EXPECT_TRUE(sim.feed(posnet_frame("sdev", {})).reply.empty());
  EXPECT_EQ(send(sim, "trinit", {{"bm", "0"}}), "ok");
  sim.inject({Sim::FaultKind::DropLink, "sdev", 1, {}});
  // The trinit just before this opened a receipt, and dropping the link closes it.
  EXPECT_TRUE(sim.feed(posnet_frame("sdev", {})).drop);
  EXPECT_FALSE(sim.receipt_open());  // a receipt does not outlive the link
}

}  // namespace
}  // namespace velmora::fiscal
