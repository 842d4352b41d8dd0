#include "update/startup.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <utility>

#include "build_config.h"
#include "fiscal/fiscal_socket.h"
#include "fiscal/job_poller.h"
#include "update/channel.h"
#include "update/confirm_start.h"
#include "update/cycle.h"
#include "update/persisted.h"
#include "update/setters.h"
#include "update/updater_config.h"
#include "update/updater_state.h"

namespace velmora::update {
namespace {

uint64_t os_random() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Only a kernel without getrandom gets here; the jitter needs no secret.
      return (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
    }
  }
  return value;
}

UpdateThreadOptions with_defaults(UpdateThreadOptions options) {
  if (!options.clock) options.clock = &system_clock();
  if (!options.random) options.random = os_random;
  if (!options.run_cycle) {
    options.run_cycle = [clock = options.clock](App& app) {
      CycleOptions cycle;
      cycle.updater.timeout = kCycleTimeout;
      cycle.clock = clock;
      return run_update_cycle(app, cycle);
    };
  }
  if (!options.install_gate) {
    options.install_gate = [clock = options.clock](App& app, InstallTrigger trigger) {
      return update_install_gate(app, trigger, GateOptions{.clock = clock});
    };
  }
  if (!options.start_thread) options.start_thread = start_detached;
  if (!options.job_poller) options.job_poller = [](App& app) { fiscal::fiscal_jobs_loop(app); };
  if (!options.socket_loop) {
    options.socket_loop = [](App& app) { fiscal::fiscal_socket_thread(app); };
  }
  if (!options.confirm_start) options.confirm_start = confirm_start;
  return options;
}

// One start-up install attempt for a downloaded update not yet tried at start-up from this
// version, recorded before it is made so that a failing install is not repeated at every start.
void startup_install(App& app, const UpdateThreadOptions& options) {
  auto version = pending_update_version();
  if (!version) return;
  if (!should_attempt_startup_install(load_persisted(app).startup_attempt, *version)) return;
  record_startup_attempt(app, *version, build::kVersion);
  // The gate's text is already the status message; a successful install restarts in here.
  (void)options.install_gate(app, InstallTrigger::Startup);
}

}  // namespace

std::chrono::seconds check_jitter(uint64_t random) {
  return std::chrono::seconds(random % (kMaxJitterSeconds + 1));
}

void first_update_check_thread(App& app, ChannelSender<bool> result,
                               const UpdateThreadOptions& options) {
  const auto resolved = with_defaults(options);
  std::lock_guard lock(updater_state().update_lock);
  const bool checked = resolved.run_cycle(app);
  (void)result.send(checked);
}

bool run_update_startup_phase(App& app, const UpdateThreadOptions& given) {
  const auto options = with_defaults(given);
  // Publishes the derived channel, which the initial status does not carry yet, and why this
  // version runs again when the launcher came back to it from a newer one.
  if (auto given_up = load_persisted(app).given_up;
      given_up && given_up->back_to == build::kVersion) {
    set_update_given_up(app, *given_up);
  } else {
    updater_state().change(app, [](UpdateStatus&) {});
  }

  bool started_ok = false;
  if (!is_dev_channel(app) && !updates_disabled(app)) {
    Clock& clock = *options.clock;
    auto [sender, receiver] = make_channel<bool>();
    const auto deadline = clock.monotonic() + kStartupCheckWait;
    options.start_thread([&app, options, sender = std::move(sender)]() mutable {
      first_update_check_thread(app, std::move(sender), options);
    });
    // A check that outlasts the wait finishes in its thread; its late answer is never read.
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
    started_ok = receiver.receive_for(limit, clock).value_or(false);
    startup_install(app, options);
  }

  // Printing starts only now, so an install at start-up never waits for a receipt.
  options.start_thread([&app, poller = options.job_poller] { poller(app); });
  options.start_thread([&app, socket = options.socket_loop] { socket(app); });
  return started_ok;
}

UpdateScheduler::UpdateScheduler(App& app, bool started_ok, UpdateThreadOptions options)
    : app_(app), options_(with_defaults(std::move(options))) {
  const auto now = options_.clock->monotonic();
  install_not_before_ = now;
  next_check_ = started_ok ? after_interval() : now + kFirstCheckWithoutStartup;
}

Clock::Monotonic UpdateScheduler::after_interval() {
  return options_.clock->monotonic() + kCheckInterval + check_jitter(options_.random());
}

void UpdateScheduler::tick() {
  // The first tick comes a minute after the fiscal threads started: this version works.
  if (!confirmed_) {
    confirmed_ = true;
    options_.confirm_start(app_);
  }
  check_when_due();
  if (!install_allowed()) return;
  if (options_.install_gate(app_, InstallTrigger::Scheduled)) {
    install_not_before_ = options_.clock->monotonic() + kInstallPause;
  }
}

void UpdateScheduler::check_when_due() {
  if (options_.clock->monotonic() < next_check_) return;
  // Busy: a start-up check that outlasted its wait, a check of the user or an install; the next
  // tick tries again.
  std::unique_lock lock(updater_state().update_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // The result does not matter: a failed check waits the full interval too.
  (void)options_.run_cycle(app_);
  next_check_ = after_interval();
}

// Read without update_lock; the gate reads the same facts again under its own locks.
bool UpdateScheduler::install_allowed() {
  if (!pending_update_version()) return false;
  const Clock& clock = *options_.clock;
  if (clock.monotonic() < install_not_before_) return false;
  return !install_refusal(app_, InstallTrigger::Scheduled, clock);
}

void update_loop(App& app, bool started_ok, const UpdateThreadOptions& options) {
  UpdateScheduler scheduler(app, started_ok, options);
  Clock& clock = options.clock ? *options.clock : system_clock();
  while (true) {
    clock.sleep_for(kSchedulerTick);
    scheduler.tick();
  }
}

bool update_check_now_blocking(App& app, const UpdateThreadOptions& given) {
  std::unique_lock lock(updater_state().update_lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  (void)with_defaults(given).run_cycle(app);
  return true;
}

}  // namespace velmora::update
