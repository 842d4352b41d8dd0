/*
 * Tests the updater's start-up phase and UpdateScheduler with every outside effect replaced
 * through UpdateThreadOptions: cycle, gate, workers and random source write named records stamped
 * with manual-clock seconds. The start-up phase may run one check, may offer a downloaded update
 * to the gate once, and then starts the poller and socket workers. The scheduler, ticked once per
 * kSchedulerTick, confirms the start, runs checks after the interval plus a fresh jitter, and
 * offers waiting updates to the gate when its rules allow. The process-wide updater and printer
 * states are reset between cases.
 */
#include "update/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "build_config.h"
#include "fiscal/worker_state.h"
#include "support/manual_clock.h"
#include "update/commands.h"
#include "update/persisted.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using fiscal::printer_state;
using testing::ElementsAre;

// A gate that a test opens once.
class Latch {
 public:
  // Sets the flag under the mutex and wakes every waiter; once open it stays open, so a later wait
  // returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Holds update_lock on a thread of its own, as a cycle of another thread does.
class UpdateLockHolder {
 public:
  // Returns only after the thread holds update_lock, so the lock is busy when the test goes on;
  // the thread keeps it until release().
  UpdateLockHolder() {
    Latch held;
    thread_ = std::thread([&] {
      std::lock_guard lock(updater_state().update_lock);
      held.open();
      release_.wait();
    });
    held.wait();
  }
  ~UpdateLockHolder() { release(); }
  // The joinable check lets release() run twice, by the test and then by the destructor.
  void release() {
    release_.open();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Latch release_;
  std::thread thread_;
};

// The update thread with every outside part replaced: the cycle, the gate, the worker bodies and
// the random source record what they are asked, with the time of the manual clock.
class StartupTest : public UpdateTest {
 protected:
  StartupTest() { reset_printer(); }
  ~StartupTest() override {
    // Work handed to start_thread captures this fixture, so those threads are joined before its
    // members go away.
    for (auto& t : threads_) t.join();
    reset_printer();
  }

  void reset_printer() {
    printer_state().last_print_time.with([](auto& t) { t.reset(); });
    reset_job_file();
  }

  UpdateThreadOptions options() {
    return UpdateThreadOptions{
        .clock = &clock_,
        .random = [this] { return random_; },
        .run_cycle =
            [this](App&) {
              note("cycle");
              return cycle_ ? cycle_() : true;
            },
        .install_gate = [this](App&, InstallTrigger trigger) -> std::optional<std::string> {
          note(std::string("gate ") + trigger_name(trigger));
          return gate_text_;
        },
        // The first `own_threads_` works get a thread of their own; the rest run in place, so
        // the order of the workers' start is the order of their records.
        .start_thread =
            [this](std::function<void()> work) {
              if (own_threads_ > 0) {
                --own_threads_;
                threads_.emplace_back(std::move(work));
              } else {
                work();
              }
            },
        .job_poller = [this](App&) { note("poller"); },
        .socket_loop = [this](App&) { note("socket"); },
        .confirm_start = [this](App&) { note("confirmed"); },
    };
  }

  // Seconds of the manual clock since the test began.
  int64_t seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - start_).count();
  }
  void note(const std::string& what) {
    std::lock_guard lock(mutex_);
    log_.push_back(what);
    // Only the latest time of each name is kept, and at() throws for a name never recorded.
    at_[what] = seconds();
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int64_t at(const std::string& what) {
    std::lock_guard lock(mutex_);
    return at_.at(what);
  }
  size_t count(const std::string& what) {
    auto entries = log();
    return std::count(entries.begin(), entries.end(), what);
  }
  int64_t since_start(Clock::Monotonic time) const {
    return std::chrono::duration_cast<std::chrono::seconds>(time - start_).count();
  }

  // Ticks of the scheduler as update_loop makes them, each after a minute of the manual clock.
  void ticks(UpdateScheduler& scheduler, int count) {
    for (int i = 0; i < count; ++i) {
      // Sleeping on the manual clock moves it on, so n ticks end at 60·n seconds: three ticks
      // reach 180.
      clock_.sleep_for(kSchedulerTick);
      scheduler.tick();
    }
  }

  void download(const std::string& version) {
    updater_state().store_pending(waiting_update(version));
  }

  test_support::ManualClock clock_;
  const Clock::Monotonic start_ = clock_.monotonic();
  uint64_t random_ = 0;
  std::function<bool()> cycle_;
  std::optional<std::string> gate_text_;
  int own_threads_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::map<std::string, int64_t> at_;
};

TEST_F(StartupTest, DevChannelOrPlaceholderKeySkipsTheStartupCheckAndInstall) {
  struct Case {
    const char* name;
    std::optional<std::string> channel;
    std::string app_config;
    const char* published_channel;
  };
  const Case cases[] = {
      {"dev channel", "dev", "{}", "dev"},
      {"placeholder key", std::nullopt,
       R"({"updater":{"pubkey":"VLM_UPDATER_PUBKEY_PLACEHOLDER"}})", "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater_state().reset();
    app_.clear_events();
    log_.clear();
    store_connector(std::nullopt, c.channel);
    app_.set_app_config_text(c.app_config);
    download("1.2.0");

    // Neither case runs the cycle or the gate, no time passes, and no startup attempt is stored.
    EXPECT_FALSE(run_update_startup_phase(app_, options()));
    EXPECT_THAT(log(), ElementsAre("poller", "socket"));
    EXPECT_EQ(seconds(), 0);
    EXPECT_FALSE(load_persisted(app_).startup_attempt.has_value());
    // The one status change of the start: the derived channel goes out with the idle state.
    auto events = status_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["channel"], c.published_channel);
    EXPECT_EQ(events[0]["state"], "idle");
  }
}

TEST_F(StartupTest, CheckThatSucceedsInTimeStartsTheWorkersAtOnceAndDelaysTheNextCheck) {
  cycle_ = [this] {
    clock_.advance(10s);
    return true;
  };
  // 3035 % 1801 = 1234 seconds of jitter.
  random_ = 1801 + 1234;
  const bool started_ok = run_update_startup_phase(app_, options());
  EXPECT_TRUE(started_ok);
  EXPECT_THAT(log(), ElementsAre("cycle", "poller", "socket"));
  EXPECT_EQ(at("poller"), 10);
  EXPECT_EQ(status_events().at(0)["channel"], "stable");

  UpdateScheduler scheduler(app_, started_ok, options());
  EXPECT_EQ(since_start(scheduler.next_check()), 10 + 21600 + 1234);
  // 22834 / 60 = 380 ticks end at 22800 s, before the 22844 s due time (10 + 21600 + 1234); the
  // tick at 22860 s runs the second cycle.
  ticks(scheduler, (21600 + 1234) / 60);
  EXPECT_EQ(count("cycle"), 1u);
  ticks(scheduler, 1);
  EXPECT_EQ(count("cycle"), 2u);
}

TEST_F(StartupTest, CheckThatOutlastsTheWaitIsNotCountedAndHoldsBackTheFirstScheduledCheck) {
  Latch finish;
  std::atomic<int> calls = 0;
  cycle_ = [&] {
    if (calls++ > 0) return true;  // later cycles answer at once
    clock_.advance(91s);
    finish.wait();
    return true;
  };
  // The start-up cycle gets its own thread, so the phase can stop waiting while the cycle still
  // blocks on finish.
  own_threads_ = 1;
  const bool started_ok = run_update_startup_phase(app_, options());
  EXPECT_FALSE(started_ok);
  EXPECT_THAT(log(), ElementsAre("cycle", "poller", "socket"));
  EXPECT_GE(at("poller"), 90);

  // The start-up cycle still holds update_lock: the user's check and the scheduler wait.
  auto answer = update_check_now(app_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Sprawdzanie już trwa.");

  UpdateScheduler scheduler(app_, started_ok, options());
  const int64_t scheduler_start = seconds();
  // After a start-up check that did not finish well, the first scheduled check comes 180 s after
  // the scheduler starts, not after the full interval.
  EXPECT_EQ(since_start(scheduler.next_check()), scheduler_start + 180);
  ticks(scheduler, 5);
  EXPECT_EQ(count("cycle"), 1u);
  EXPECT_EQ(since_start(scheduler.next_check()), scheduler_start + 180);

  // Its late answer goes to a channel nobody reads any more; the next tick checks.
  finish.open();
  threads_.back().join();
  threads_.pop_back();
  ticks(scheduler, 1);
  EXPECT_EQ(count("cycle"), 2u);
  // The late check runs on the sixth tick at scheduler_start + 360; random_ is 0, so the next is
  // due exactly 21600 s later.
  EXPECT_EQ(since_start(scheduler.next_check()), scheduler_start + 360 + 21600);
}

TEST_F(StartupTest, DownloadedUpdateGetsOneStartupAttemptRecordedBeforeTheGate) {
  cycle_ = [this] {
    download("1.2.0");
    return true;
  };
  std::optional<StartupAttempt> recorded_at_gate;
  auto opts = options();
  opts.install_gate = [&](App& app, InstallTrigger trigger) -> std::optional<std::string> {
    note(std::string("gate ") + trigger_name(trigger));
    // Read inside the gate, so the test sees what was stored before the gate was asked.
    recorded_at_gate = load_persisted(app).startup_attempt;
    return "Drukarka nadal drukuje. Spróbuję ponownie za godzinę.";
  };
  EXPECT_TRUE(run_update_startup_phase(app_, opts));
  EXPECT_THAT(log(), ElementsAre("cycle", "gate Startup", "poller", "socket"));
  EXPECT_EQ(recorded_at_gate, (StartupAttempt{"1.2.0", build::kVersion}));

  // The next start from the same version leaves the update to the scheduler.
  log_.clear();
  // Same version tried from the same running version, so the gate is not asked again.
  EXPECT_TRUE(run_update_startup_phase(app_, opts));
  EXPECT_THAT(log(), ElementsAre("cycle", "poller", "socket"));
}

TEST_F(StartupTest, StartupAttemptDependsOnTheRecordedVersionAndOrigin) {
  struct Case {
    std::optional<StartupAttempt> recorded;
    bool attempts;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {StartupAttempt{"1.2.0", build::kVersion}, false},
      {StartupAttempt{"1.1.0", build::kVersion}, true},
      {StartupAttempt{"1.2.0", "0.0.1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded ? c.recorded->version + " from " + c.recorded->from : "none");
    // Removing the folder drops the record, so each case starts from its own recorded attempt
    // only.
    std::filesystem::remove_all(dir_.path() / "config");
    if (c.recorded) record_startup_attempt(app_, c.recorded->version, c.recorded->from);
    download("1.2.0");
    log_.clear();
    cycle_ = [] { return false; };  // a failed check keeps the update downloaded before
    EXPECT_FALSE(run_update_startup_phase(app_, options()));
    EXPECT_EQ(count("gate Startup"), c.attempts ? 1u : 0u);
    // Whether it tried or not, each case ends with the attempt stored for 1.2.0 from the running
    // version.
    EXPECT_EQ(load_persisted(app_).startup_attempt, (StartupAttempt{"1.2.0", build::kVersion}));
  }
}

TEST_F(StartupTest, ScheduledChecksComeAfterTheIntervalPlusAFreshJitterFromTheirEnd) {
  int cycles = 0;
  cycle_ = [&] {
    clock_.advance(100s);  // a slow download
    random_ = 900;
    return ++cycles % 2 == 0;  // failed checks wait the full interval too
  };
  random_ = 5;
  UpdateScheduler scheduler(app_, false, options());
  ticks(scheduler, 2);
  EXPECT_EQ(count("cycle"), 0u);
  ticks(scheduler, 1);
  ASSERT_EQ(count("cycle"), 1u);
  EXPECT_EQ(at("cycle"), 180);
  // The cycle ran from 180 to 280 s and set random_ to 900, so the jitter is drawn after the
  // check: 280 + 21600 + 900 = 22780.
  EXPECT_EQ(since_start(scheduler.next_check()), 280 + 21600 + 900);

  // The user's check (until 380) takes no turn from the scheduler.
  EXPECT_TRUE(update_check_now_blocking(app_, options()));
  EXPECT_EQ(since_start(scheduler.next_check()), 280 + 21600 + 900);
  // The user's check ended at 380 s, and 380 + 373·60 = 22760 is before 22780, so only two cycles
  // so far.
  ticks(scheduler, 373);  // 22760
  EXPECT_EQ(count("cycle"), 2u);
  ticks(scheduler, 1);
  EXPECT_EQ(count("cycle"), 3u);
  EXPECT_EQ(at("cycle"), 22820);
}

TEST_F(StartupTest, JitterIsZeroToEighteenHundredSecondsDrawnForEveryInterval) {
  const std::pair<uint64_t, int64_t> cases[] = {
      {0, 0},
      {1800, 1800},
      {1801, 0},
      {1801 * 7 + 1799, 1799},
      {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() % 1801},
  };
  // The draw is taken modulo 1801, giving 0 to 1800 s.
  for (auto [random, seconds] : cases) EXPECT_EQ(check_jitter(random).count(), seconds) << random;

  // The operating system's random source, drawn afresh for each scheduler.
  auto opts = options();
  opts.random = nullptr;
  std::set<int64_t> delays;
  for (int i = 0; i < 20; ++i) {
    UpdateScheduler scheduler(app_, true, opts);
    const int64_t delay = since_start(scheduler.next_check());
    EXPECT_GE(delay, 21600);
    EXPECT_LE(delay, 21600 + 1800);
    delays.insert(delay);
  }
  EXPECT_GT(delays.size(), 1u);
}

TEST_F(StartupTest, DueCheckIsRetriedOnEveryTickWhileUpdateLockIsBusy) {
  // Due at 180 s, but the held lock blocks it through 600 s; the tick at 660 s runs it.
  UpdateScheduler scheduler(app_, false, options());
  {
    UpdateLockHolder holder;
    ticks(scheduler, 10);
    EXPECT_EQ(count("cycle"), 0u);
  }
  ticks(scheduler, 1);
  EXPECT_EQ(count("cycle"), 1u);
  EXPECT_EQ(at("cycle"), 660);
}

TEST_F(StartupTest, InstallAttemptOnlyWhenAnUpdateWaitsAndTheGateRulesAllow) {
  struct Case {
    const char* name;
    const char* channel;
    int hour;
    std::optional<std::chrono::seconds> since_print;
    bool unsent = false;
    bool downloaded = true;
    bool attempts;
  };
  // Dev attempts whatever the hour or printing. Stable attempts at hours 1, 3 and 4 only when
  // nothing printed in the last 600 s, and never at 5 or 12. An unsent result or no download
  // blocks even dev.
  const Case cases[] = {
      {.name = "dev at noon", .channel = "dev", .hour = 12, .since_print = 5s, .attempts = true},
      {.name = "stable at noon", .channel = "stable", .hour = 12, .attempts = false},
      {.name = "stable at night, never printed", .channel = "stable", .hour = 1, .attempts = true},
      {.name = "stable at 04:xx, quiet printer",
       .channel = "stable",
       .hour = 4,
       .since_print = 600s,
       .attempts = true},
      {.name = "stable at night, printed 599 s ago",
       .channel = "stable",
       .hour = 3,
       .since_print = 599s,
       .attempts = false},
      {.name = "stable at 05:xx", .channel = "stable", .hour = 5, .attempts = false},
      {.name = "unsent result", .channel = "dev", .hour = 12, .unsent = true, .attempts = false},
      {.name = "nothing downloaded",
       .channel = "dev",
       .hour = 12,
       .downloaded = false,
       .attempts = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater_state().reset();
    reset_printer();
    log_.clear();
    app_.clear_events();
    store_connector(std::nullopt, c.channel);
    clock_.set_local_hour(c.hour);
    if (c.downloaded) download("1.2.0");
    if (c.since_print) {
      printer_state().mark_print_activity(clock_);
      clock_.advance(*c.since_print);
    }
    if (c.unsent) queue_unsent_result();
    // Started well, the first check is far off, so this one tick only confirms the start and
    // weighs the install.
    UpdateScheduler scheduler(app_, true, options());
    scheduler.tick();
    EXPECT_EQ(count("gate Scheduled"), c.attempts ? 1u : 0u);
    // A tick that may not install changes no status.
    if (!c.attempts) {
      EXPECT_TRUE(status_events().empty());
    }
  }
}

TEST_F(StartupTest, GateTextPausesInstallAttemptsForAnHour) {
  store_connector(std::nullopt, "stable");
  clock_.set_local_hour(1);  // 01:10
  download("1.2.0");
  gate_text_ = "Drukarka nadal drukuje. Spróbuję ponownie za godzinę.";
  UpdateScheduler scheduler(app_, true, options());
  ticks(scheduler, 1);
  ASSERT_EQ(count("gate Scheduled"), 1u);
  // The refused attempt at 60 s sets the next allowed one 3600 s later, at 3660 s.
  EXPECT_EQ(since_start(scheduler.install_not_before()), 60 + 3600);
  clock_.set_local_hour(2);
  ticks(scheduler, 59);
  EXPECT_EQ(count("gate Scheduled"), 1u);
  ticks(scheduler, 1);  // 02:10
  EXPECT_EQ(count("gate Scheduled"), 2u);
  EXPECT_EQ(at("gate Scheduled"), 3660);
}

TEST_F(StartupTest, UpdateDownloadedByAScheduledCheckIsInstalledOnTheSameTick) {
  store_connector(std::nullopt, "dev");
  cycle_ = [this] {
    download("1.2.0");
    return true;
  };
  UpdateScheduler scheduler(app_, false, options());
  ticks(scheduler, 3);
  // The first tick confirms the start. The third, at 180 s, runs the delayed first check, and its
  // download goes to the gate in that same tick.
  EXPECT_THAT(log(), ElementsAre("confirmed", "cycle", "gate Scheduled"));
  EXPECT_EQ(at("gate Scheduled"), 180);
}

// The scheduler starts after the fiscal threads, so its first tick comes when the version has run
// a minute with its threads up.
TEST_F(StartupTest, TheFirstTickConfirmsTheStartOnce) {
  UpdateScheduler scheduler(app_, true, options());
  ticks(scheduler, 3);
  EXPECT_EQ(count("confirmed"), 1u);
  EXPECT_EQ(at("confirmed"), 60);
}

// After the launcher came back to this version, the first status says why, on every channel.
TEST_F(StartupTest, TheFirstStatusTellsWhyAGivenUpVersionIsNotRunning) {
  const GivenUp given_up{"0.3.1", build::kVersion, "sygnał 11"};
  // given_up returns to the running version, so this start is the one the launcher came back to.
  change_persisted(app_, [&](Persisted& p) {
    p.given_up = given_up;
    return true;
  });
  for (const char* channel : {"dev", "stable"}) {
    SCOPED_TRACE(channel);
    updater_state().reset();
    store_connector(std::nullopt, channel);
    cycle_ = [] { return false; };  // the check that follows fails and leaves nothing
    (void)run_update_startup_phase(app_, options());
    const auto first = status_events().front();
    // The first status is an error naming the given-up version, its reason and the version
    // returned to, with nothing available.
    EXPECT_EQ(first["state"], "error");
    EXPECT_EQ(first["message"],
              "Wersja 0.3.1 nie uruchomiła się (sygnał 11), więc wróciłem do "
              "wersji 0.3.0. Zainstaluję dopiero nowszą.");
    EXPECT_EQ(first["available"], nullptr);
    app_.clear_events();
  }
  // Given up on the way to another version than this one: nothing to say.
  change_persisted(app_, [&](Persisted& p) {
    p.given_up = GivenUp{"0.2.1", "0.2.0", "sygnał 11"};
    return true;
  });
  updater_state().reset();
  (void)run_update_startup_phase(app_, options());
  // A given_up that returned to another version adds nothing, so the first status is plain idle.
  EXPECT_EQ(status_events().front()["state"], "idle");
}

}  // namespace
}  // namespace velmora::update
