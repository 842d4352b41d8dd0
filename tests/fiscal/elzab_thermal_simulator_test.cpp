#include "support/elzab_thermal_simulator.h"

#include <gtest/gtest.h>

#include "fiscal/elzab_thermal_protocol.h"

// The simulator stands in for the printer in the driver's tests: its own checks must hold, or
// those tests prove nothing.
namespace velmora::fiscal {
namespace {

using Sim = test_support::ElzabThermalSimulator;

// Sends one command and its error query; gives the error number reported.
uint32_t send(Sim& sim, const std::string& payload) {
  EXPECT_TRUE(sim.feed(elzab_thermal_frame(payload)).reply.empty()) << payload;
  auto number = elzab_thermal_error_number(sim.feed(kThermalErrorQuery).reply);
  EXPECT_TRUE(number.ok()) << number.error();
  return number.ok() ? *number : 0xFFFFFFFF;
}

TEST(ElzabThermalSimulator, RefusesWhatAPrinterRefuses) {
  Sim sim;
  const std::string line1 = "1$lKarma\r2.\rB/12.50/25.00/";
  EXPECT_EQ(send(sim, line1), Sim::kWrongState);  // no receipt open
  EXPECT_EQ(send(sim, "0$h"), 0u);
  EXPECT_EQ(send(sim, "0$h"), Sim::kWrongState);
  EXPECT_EQ(send(sim, "1;0$e101\r0.00/0.00/"), Sim::kWrongState);            // no lines yet
  EXPECT_EQ(send(sim, "2$lKarma\r2.\rB/12.50/25.00/"), Sim::kBadParameter);  // numbered from 1
  EXPECT_EQ(send(sim, "1$lKarma\r2.\rX/12.50/25.00/"), Sim::kBadParameter);  // no such rate
  EXPECT_EQ(send(sim, "1$lKarma\r2.000.\rB/12.50/25.00/"), Sim::kBadValue);
  EXPECT_EQ(send(sim, "1$lKarma\r2.\rB/12.5/25.00/"), Sim::kBadValue);
  EXPECT_EQ(send(sim, "1$lKarma\r2.\rB/12.50/24.00/"), Sim::kLineMismatch);
  EXPECT_EQ(send(sim, line1), 0u);
  EXPECT_EQ(send(sim, "2$lLek\r0.500\rA/19.99/10.00/"), 0u);  // rounded half up
  EXPECT_EQ(send(sim, "1;0$e101\r35.00/34.00/"), Sim::kBadParameter);
  EXPECT_EQ(send(sim, "1;0$e1\r35.00/35.00/"), Sim::kBadParameter);  // no cashier code
  EXPECT_EQ(send(sim, "1;0$e101\r34.00/34.00/"), Sim::kTotalMismatch);
  EXPECT_EQ(send(sim, "0;0;0;0;0;1;0;0;0;0;0$x101\r\r\r\r35.00/0/0/35.00/0/0/0/0/1/"),
            Sim::kBadParameter);
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_EQ(send(sim, "0;0;0;0;0;1;0;0;0;0;0$x1Lu\r\r\r\r35.00/0/0/35.00/0/0/0/0/0/"), 0u);
  ASSERT_EQ(sim.journal().size(), 1u);
  EXPECT_EQ(sim.journal()[0].number, "1");
  EXPECT_EQ(sim.journal()[0].payment, "card");
  EXPECT_EQ(sim.journal()[0].cashier, "1Lu");
  EXPECT_EQ(sim.journal()[0].total, 3500);
  EXPECT_EQ(send(sim, "0$e"), Sim::kWrongState);  // nothing left to cancel

  auto last = sim.feed(elzab_thermal_frame("23#s"));
  EXPECT_EQ(elzab_thermal_receipt_number(last.reply), "1");
}

TEST(ElzabThermalSimulator, ReadsFramesInPiecesAndRefusesBadCheckDigits) {
  Sim sim;
  std::string frame = elzab_thermal_frame("0$h") + std::string(kThermalErrorQuery);
  std::string reply;
  for (char byte : frame) reply += sim.feed(std::string(1, byte)).reply;
  EXPECT_EQ(reply, "\x1bP1#E0\x1b\\");
  EXPECT_TRUE(sim.receipt_open());

  sim.feed("\x1bP0$e00\x1b\\");
  EXPECT_EQ(*elzab_thermal_error_number(sim.feed(kThermalErrorQuery).reply), Sim::kBadCheck);
  EXPECT_TRUE(sim.receipt_open());  // a frame with bad check digits is not carried out
  EXPECT_EQ(sim.commands(), (std::vector<std::string>{"0$h", "#n", "0$e", "#n"}));
}

TEST(ElzabThermalSimulator, FaultsStrikeAtTheChosenArrival) {
  Sim sim;
  sim.inject({Sim::FaultKind::ErrorNumber, "1#e", 2, 98});
  EXPECT_EQ(send(sim, "1#e"), 0u);
  EXPECT_EQ(send(sim, "1#e"), 98u);
  EXPECT_EQ(send(sim, "1#e"), 0u);
  sim.inject({Sim::FaultKind::Silence, "0$h"});
  sim.feed(elzab_thermal_frame("0$h"));
  EXPECT_TRUE(sim.feed(kThermalErrorQuery).reply.empty());
  EXPECT_FALSE(sim.receipt_open());  // a command whose answer never came was not carried out
  EXPECT_EQ(send(sim, "0$h"), 0u);
  sim.inject({Sim::FaultKind::DropLink, "$l"});
  EXPECT_TRUE(sim.feed(elzab_thermal_frame("1$lA\r1.\rA/1.00/1.00/")).drop);
  EXPECT_FALSE(sim.receipt_open());  // a receipt does not outlive the link
}

}  // namespace
}  // namespace velmora::fiscal
