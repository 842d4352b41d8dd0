#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/guarded.h"
#include "common/result.h"
#include "fiscal/job_file.h"

namespace velmora::fiscal {

// What since_last_print answers: the time since the last printer activity (nothing when there
// was none yet) and whether job results still wait in the queue for the service.
struct SinceLastPrint {
  std::optional<std::chrono::nanoseconds> elapsed;
  bool pending = false;
};

// The printer's side of the fiscal worker's state. Every record has its own lock; the locks are
// held for short steps only and never two at once, except that printer_lock (the outermost)
// is held by the job poller for a whole cycle.
class PrinterState {
 public:
  // What must survive a stop of the program: the unsent results, the jobs kept from printing
  // again and the receipt in flight.
  JobFile jobs;
  Guarded<std::optional<Clock::Monotonic>> last_print_time;
  // The printer itself: held by the job poller for a cycle, only tried by everyone else.
  std::mutex printer_lock;
  // Set while an update installs; read without a lock.
  std::atomic<bool> installing{false};

  void mark_print_activity(const Clock& clock = system_clock());
  SinceLastPrint since_last_print(const Clock& clock = system_clock()) const;
};

// The job poller's wake-up: a flag with a condition variable. A wake-up that comes while the
// poller is busy is kept for its next wait.
class JobWake {
 public:
  // Sets the flag and wakes every waiter; never waits for a job cycle.
  void wake();
  // Waits until woken or until `limit` has passed on `clock`, then clears the flag. Answers
  // whether it was woken.
  bool wait(std::chrono::milliseconds limit, const Clock& clock = system_clock());

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool flag_ = false;
};

inline constexpr std::chrono::seconds kJobWakeLimit{30};

// The process-wide records, each created on first use.
PrinterState& printer_state();
JobWake& job_wake();

// Shorthands on the process-wide records.
inline std::mutex& printer_lock() { return printer_state().printer_lock; }
inline std::atomic<bool>& installing_flag() { return printer_state().installing; }
inline void mark_print_activity() { printer_state().mark_print_activity(); }
inline SinceLastPrint since_last_print() { return printer_state().since_last_print(); }
inline void wake_job_poller() { job_wake().wake(); }

// The refusal of the settings page's printer actions while an update install holds the printer
// back.
inline constexpr std::string_view kInstallingText =
    "Trwa aktualizacja vevudizizua. Spróbuj za chwilę.";

// printer_lock for an action of the settings page (the printer test, the network scan), tried
// without waiting: refused with kInstallingText while an update install holds the printer back
// (read before the lock is tried, so an install that starts later waits for the action), and
// with `busy_text` while someone else holds the printer.
Result<std::unique_lock<std::mutex>> claim_printer_for_settings(std::string_view busy_text);

}  // namespace velmora::fiscal
