#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace velmora {

// Where the computer's time since its start stands: the boot's identity and the time since it
// began, suspends included. Two readings of one boot compare exactly; across a restart of the
// computer they do not compare at all.
struct BootTime {
  std::string boot_id;  // empty when the system does not tell
  std::chrono::milliseconds since_boot{0};
};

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
  // The time since the computer started, suspends included. A clock that cannot tell answers
  // no boot id, which makes every reading count as one of another boot.
  virtual BootTime boot_time() const { return {}; }
};

// The real clocks of the system.
Clock& system_clock();

}  // namespace velmora
