/*
 * Implements a test clock whose readings all derive from one elapsed duration, guarded by one
 * mutex. The wall time is a settable base plus elapsed, the monotonic reading is a fixed origin
 * plus elapsed, and the boot time is elapsed plus an offset that suspend() and reboot() change.
 * Elapsed grows through advance(), sleep_for() and the per-reading step.
 */
#include "support/manual_clock.h"

namespace velmora::test_support {

int64_t ManualClock::now_ms() const {
  std::lock_guard lock(mutex_);
  // The wall clock moves with elapsed time. After advance(5s), for example, the default base reads
  // 1'700'000'005'000.
  return wall_ms_ + elapsed_.count();
}

Clock::Monotonic ManualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  // Readings start one hour past the Monotonic origin. With a step of 10ms, two calls in a row
  // return origin+1h and origin+1h+10ms.
  auto now = Monotonic{} + std::chrono::hours(1) + elapsed_;
  elapsed_ += step_;
  return now;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  elapsed_ += duration;
}

int ManualClock::local_hour() const {
  std::lock_guard lock(mutex_);
  return local_hour_;
}

BootTime ManualClock::boot_time() const {
  std::lock_guard lock(mutex_);
  // The id carries the boot counter, so it reads "boot-2" after one reboot.
  return {"boot-" + std::to_string(boot_), elapsed_ + boot_offset_};
}

void ManualClock::suspend(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  wall_ms_ += duration.count();
  boot_offset_ += duration;
}

void ManualClock::reboot(std::chrono::milliseconds downtime) {
  std::lock_guard lock(mutex_);
  wall_ms_ += downtime.count();
  ++boot_;
  // A negative offset of the current elapsed time brings the boot time back to zero here; it then
  // grows with later elapsed time, while monotonic readings keep going.
  boot_offset_ = -elapsed_;
}

bool ManualClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           std::chrono::milliseconds limit, const std::function<bool()>& done) {
  // The deadline and every check go through monotonic(), so a set step also moves time on. With a
  // 10ms step and a 50ms limit, the wait gives up after about five checks even when nothing
  // advances. The caller's lock is released during each 1ms real wait, so other threads can make
  // progress.
  const auto deadline = monotonic() + limit;
  while (!done()) {
    if (monotonic() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  elapsed_ += duration;
}

void ManualClock::set_wall_ms(int64_t wall_ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ = wall_ms;
}

void ManualClock::set_local_hour(int hour) {
  std::lock_guard lock(mutex_);
  local_hour_ = hour;
}

void ManualClock::set_step(std::chrono::milliseconds step) {
  std::lock_guard lock(mutex_);
  step_ = step;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace velmora::test_support
