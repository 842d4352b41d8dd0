#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace velmora::test_support {

// A clock that moves only when told: by advance(), by sleep_for() (which returns at once and
// is recorded), or by a fixed step after every monotonic reading (for loops that poll a clock).
// Its boot time moves with the monotonic clock, and also over a suspend; a reboot starts a new
// boot.
class ManualClock : public Clock {
 public:
  int64_t now_ms() const override;
  Monotonic monotonic() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  int local_hour() const override;
  BootTime boot_time() const override;
  // Time passes only by advance() or a sleep of another thread: the waiter looks again every
  // millisecond of real time until `done()` or until this clock has passed the limit.
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::milliseconds limit, const std::function<bool()>& done) override;

  void advance(std::chrono::milliseconds duration);
  void set_wall_ms(int64_t wall_ms);
  // The computer sleeps for `duration`: the wall clock and the boot time move, the monotonic
  // clock stands still.
  void suspend(std::chrono::milliseconds duration);
  // The computer is off for `downtime` and starts again: a new boot id, the boot time from zero.
  void reboot(std::chrono::milliseconds downtime);
  void set_local_hour(int hour);
  // Every monotonic() answers the current time and then moves the clock on by `step`.
  void set_step(std::chrono::milliseconds step);
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::milliseconds elapsed_{0};
  std::chrono::milliseconds step_{0};
  int64_t wall_ms_ = 1'700'000'000'000;
  int boot_ = 1;
  // The boot time is elapsed_ plus this.
  std::chrono::milliseconds boot_offset_{std::chrono::hours(1)};
  int local_hour_ = 12;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace velmora::test_support
