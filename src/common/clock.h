#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmora {

// Time as the timers of the program see it; tests inject their own.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Wall clock, milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  virtual Monotonic monotonic() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Waits on `cv`, whose mutex `lock` holds, until `done()` or until `limit` has passed on this
  // clock; answers done(). Sleeps without waking in between on the system clock.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return cv.wait_for(lock, limit, done);
  }
  // The hour of the local wall clock, 0 to 23.
  virtual int local_hour() const = 0;
};

// The real clocks of the system.
Clock& system_clock();

}  // namespace velmora
