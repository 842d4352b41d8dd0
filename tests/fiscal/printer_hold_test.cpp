#include "fiscal/printer_hold.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/manual_clock.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;

// The job poller reads the flag right after it takes the printer: it must never find it set
// once the hold has let the printer go.
TEST(PrinterHold, SetsTheFlagWhileHeldAndClearsItBeforeThePrinterIsFree) {
  PrinterState printer;
  test_support::ManualClock clock;
  auto hold = PrinterHold::take(printer, clock, 180s, 250ms);
  ASSERT_TRUE(hold);
  EXPECT_TRUE(printer.installing);

  bool flag_seen_by_poller = true;
  std::thread poller([&] {
    std::lock_guard cycle(printer.printer_lock);
    flag_seen_by_poller = printer.installing;
  });
  hold.reset();
  poller.join();
  EXPECT_FALSE(flag_seen_by_poller);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(PrinterHold, ABusyPrinterIsTriedUntilTheWaitEndsAndTheFlagGoes) {
  PrinterState printer;
  std::unique_lock cycle(printer.printer_lock);
  std::vector<bool> flag_while_waiting;
  class Recording : public test_support::ManualClock {
   public:
    Recording(PrinterState& p, std::vector<bool>& seen) : p_(p), seen_(seen) {}
    void sleep_for(std::chrono::milliseconds d) override {
      seen_.push_back(p_.installing);
      ManualClock::sleep_for(d);
    }

   private:
    PrinterState& p_;
    std::vector<bool>& seen_;
  } recording(printer, flag_while_waiting);
  EXPECT_FALSE(PrinterHold::take(printer, recording, 2s, 250ms));
  EXPECT_EQ(flag_while_waiting, std::vector<bool>(8, true));
  EXPECT_FALSE(printer.installing);
}

}  // namespace
}  // namespace velmora::fiscal
