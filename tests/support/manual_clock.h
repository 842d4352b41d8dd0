#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace velmora::test_support {

// A clock that moves only when told: by advance(), by sleep_for() (which returns at once and
// is recorded), or by a fixed step after every monotonic reading (for loops that poll a clock).
class ManualClock : public Clock {
 public:
  int64_t now_ms() const override;
  Monotonic monotonic() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  int local_hour() const override;
  // Time passes only by advance() or a sleep of another thread: the waiter looks again every
  // millisecond of real time until `done()` or until this clock has passed the limit.
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::milliseconds limit, const std::function<bool()>& done) override;

  void advance(std::chrono::milliseconds duration);
  void set_wall_ms(int64_t wall_ms);
  void set_local_hour(int hour);
  // Every monotonic() answers the current time and then moves the clock on by `step`.
  void set_step(std::chrono::milliseconds step);
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::milliseconds elapsed_{0};
  std::chrono::milliseconds step_{0};
  int64_t wall_ms_ = 1'700'000'000'000;
  int local_hour_ = 12;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace velmora::test_support
