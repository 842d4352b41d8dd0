/*
 * Holds the process-wide printer state and the job poller's wake-up. mark_print_activity and
 * since_last_print share last_print_time through its Guarded lock. JobWake's flag is set under
 * mutex_ by wake and used up by wait, so a wake-up that comes between waits is not lost.
 */
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

void PrinterState::mark_print_activity(const Clock& clock) {
  auto now = clock.monotonic();
  last_print_time.with([&](auto& last) { last = now; });
}

SinceLastPrint PrinterState::since_last_print(const Clock& clock) const {
  SinceLastPrint out;
  auto last = last_print_time.copy();
  if (last) {
    auto now = clock.monotonic();
    // Clamps the elapsed time to zero when the clock reads earlier than the stored time.
    out.elapsed = now > *last ? now - *last : std::chrono::nanoseconds(0);
  }
  out.pending = jobs.has_unsent();
  return out;
}

void JobWake::wake() {
  {
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  woken_.notify_all();
}

bool JobWake::wait(std::chrono::milliseconds limit, const Clock& clock) {
  std::unique_lock lock(mutex_);
  const auto start = clock.monotonic();
  // Time is measured on `clock` and checked again after each wait_for, so a spurious wake waits
  // only for the time still left.
  while (!flag_) {
    auto passed = clock.monotonic() - start;
    if (passed >= limit) break;
    woken_.wait_for(lock, limit - passed);
  }
  // Clears the flag so each wake-up is answered once.
  return std::exchange(flag_, false);
}

Result<std::unique_lock<std::mutex>> claim_printer_for_settings(std::string_view busy_text) {
  // The flag is read before the lock is tried.
  if (installing_flag()) return fail(std::string(kInstallingText));
  std::unique_lock printer(printer_lock(), std::try_to_lock);
  if (!printer.owns_lock()) return fail(std::string(busy_text));
  return printer;
}

PrinterState& printer_state() {
  // A function-local static, built on the first call; C++ makes that first build thread-safe.
  static PrinterState state;
  return state;
}

JobWake& job_wake() {
  static JobWake wake;
  return wake;
}

}  // namespace velmora::fiscal
