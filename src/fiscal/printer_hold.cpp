/*
 * Takes the printer mutex for an update install by polling try_lock against the injected clock.
 * The installing flag is raised before the first try, lowered when the wait runs out, and lowered
 * again in release before unlocking.
 */
#include "fiscal/printer_hold.h"

namespace velmora::fiscal {

std::optional<PrinterHold> PrinterHold::take(PrinterState& printer, Clock& clock,
                                             std::chrono::milliseconds wait,
                                             std::chrono::milliseconds retry) {
  printer.installing = true;
  std::unique_lock lock(printer.printer_lock, std::defer_lock);
  const auto deadline = clock.monotonic() + wait;
  while (!lock.try_lock()) {
    if (clock.monotonic() >= deadline) {
      printer.installing = false;
      return std::nullopt;
    }
    clock.sleep_for(retry);
  }
  return PrinterHold(std::move(lock), printer.installing);
}

void PrinterHold::release() {
  // A moved-from hold owns no lock, so its destructor does nothing, and a second release does
  // nothing too.
  if (!printer_.owns_lock()) return;
  *installing_ = false;
  printer_.unlock();
}

}  // namespace velmora::fiscal
