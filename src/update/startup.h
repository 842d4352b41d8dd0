#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/app.h"
#include "common/channel.h"
#include "common/clock.h"
#include "common/thread_start.h"
#include "update/install_gate.h"

// The update thread: the start-up phase (first status, start-up check, start-up install), the
// fiscal worker threads, then the scheduler for the rest of the program's life.
namespace velmora::update {

inline constexpr std::chrono::seconds kStartupCheckWait{90};
inline constexpr std::chrono::seconds kSchedulerTick{60};
// The first scheduled check when the start-up phase has no successful check to show.
inline constexpr std::chrono::seconds kFirstCheckWithoutStartup{180};
inline constexpr std::chrono::seconds kCheckInterval{21600};
// The jitter added to every check interval: 0 to this many seconds.
inline constexpr uint64_t kMaxJitterSeconds = 1800;
// No install attempt for this long after the gate answered a text.
inline constexpr std::chrono::seconds kInstallPause{3600};

// Everything the update thread reaches outside itself; an empty member stands for the real one.
struct UpdateThreadOptions {
  Clock* clock = nullptr;
  // Eight bytes from the operating system's random source.
  std::function<uint64_t()> random;
  // One update cycle with the 600-second request time-out; true when its check succeeded.
  std::function<bool(App&)> run_cycle;
  std::function<std::optional<std::string>(App&, InstallTrigger)> install_gate;
  ThreadStarter start_thread;
  // The bodies of the fiscal worker threads.
  std::function<void(App&)> job_poller;
  std::function<void(App&)> socket_loop;
  // Called once, on the scheduler's first tick: the version has run a minute with its threads up.
  std::function<void(App&)> confirm_start;
};

// The jitter of one check interval from a random number: 0 to kMaxJitterSeconds.
std::chrono::seconds check_jitter(uint64_t random);

// Body of the start-up check thread: one cycle under update_lock (waiting for it), its result
// sent before the lock is released; a send nobody receives any more is dropped.
void first_update_check_thread(App& app, ChannelSender<bool> result,
                               const UpdateThreadOptions& options = {});

// The start-up phase up to and including the start of the fiscal worker threads; answers
// `started_ok`: whether the start-up check reported a successful check in time.
bool run_update_startup_phase(App& app, const UpdateThreadOptions& options = {});

// The scheduler's state and its work of one tick. Used by the update thread alone.
class UpdateScheduler {
 public:
  UpdateScheduler(App& app, bool started_ok, UpdateThreadOptions options = {});

  // What follows one tick's sleep: the check when due (tried without waiting for update_lock),
  // then the install attempt when its conditions hold.
  void tick();

  Clock::Monotonic next_check() const { return next_check_; }
  Clock::Monotonic install_not_before() const { return install_not_before_; }

 private:
  void check_when_due();
  bool install_allowed();
  Clock::Monotonic after_interval();

  App& app_;
  UpdateThreadOptions options_;
  bool confirmed_ = false;
  Clock::Monotonic install_not_before_;
  Clock::Monotonic next_check_;
};

// The scheduler: a tick every minute, forever.
[[noreturn]] void update_loop(App& app, bool started_ok, const UpdateThreadOptions& options = {});

// The blocking part of update_check_now: one cycle unless one already holds update_lock;
// answers whether it ran.
bool update_check_now_blocking(App& app, const UpdateThreadOptions& options = {});

}  // namespace velmora::update
