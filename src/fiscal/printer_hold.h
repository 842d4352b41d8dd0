#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

// The printer held free of printing for an update install. While it is being taken and while it
// is held, the installing flag is set: the job poller ends its cycles at once, the printer test
// and the network scan refuse. Letting it go clears the flag before the printer is freed, so that
// the job poller, which reads the flag right after taking the printer, never finds it still set.
class PrinterHold {
 public:
  // Sets the flag, then tries printer_lock at once and every `retry` on `clock` until `wait` has
  // passed (the last try at the end of the wait or up to `retry` after it). Nothing, with the
  // flag cleared again, when the printer stayed busy.
  static std::optional<PrinterHold> take(PrinterState& printer, Clock& clock,
                                         std::chrono::milliseconds wait,
                                         std::chrono::milliseconds retry);

  PrinterHold(PrinterHold&& other) noexcept = default;
  PrinterHold& operator=(PrinterHold&&) = delete;
  ~PrinterHold() { release(); }

  // Clears the flag, then frees the printer; once.
  void release();

 private:
  PrinterHold(std::unique_lock<std::mutex> printer, std::atomic<bool>& installing)
      : printer_(std::move(printer)), installing_(&installing) {}

  std::unique_lock<std::mutex> printer_;
  std::atomic<bool>* installing_;
};

}  // namespace velmora::fiscal
