/*
 * Tests update_install_gate, which decides whether a downloaded update may install now, waits for
 * the fiscal printer lock and then runs the install given in GateOptions. The fixture's fake
 * install records the package and returns a failure text. That text coming back from the gate
 * proves the install ran, while the update stays pending. GateClock lets a test act at each sleep
 * of the printer wait, and PrinterHolder keeps the printer lock on another thread. Together they
 * let tests trace timeouts, receipts printed during the wait, the installing flag and two clicks
 * running one after the other.
 */
#include "update/install_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "fiscal/worker_state.h"
#include "support/manual_clock.h"
#include "update/commands.h"
#include "update/setters.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using fiscal::printer_state;

// A manual clock that can run a step of the test at each sleep of the printer wait.
class GateClock : public test_support::ManualClock {
 public:
  // The sleep is recorded through the base clock first; then on_sleep receives the sleep count,
  // including this sleep.
  void sleep_for(std::chrono::milliseconds duration) override {
    ManualClock::sleep_for(duration);
    if (on_sleep) on_sleep(sleeps().size());
  }
  std::function<void(size_t)> on_sleep;
};

// Holds the printer on its own thread, as the job poller does during a cycle.
class PrinterHolder {
 public:
  PrinterHolder() {
    // The thread locks the printer first, then mutex_, and keeps the printer until release() is
    // requested.
    thread_ = std::thread([this] {
      std::unique_lock printer(fiscal::printer_lock());
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return release_; });
      // This runs while the printer is still held, so anything it records is in place before the
      // gate can take the lock.
      if (before_release) before_release();
      printer.unlock();
      released_ = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The constructor returns only after the printer is actually held.
    changed_.wait(lock, [&] { return held_; });
  }
  ~PrinterHolder() {
    // Calling release() a second time is harmless: it finds released_ already set and returns at
    // once.
    release();
    thread_.join();
  }
  // Ends the cycle and waits until the printer is free.
  void release() {
    // Wakes the thread and blocks until it has unlocked the printer; the test may call this from
    // inside a sleep of the gate's wait.
    std::unique_lock lock(mutex_);
    release_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  std::function<void()> before_release;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, release_ = false, released_ = false;
  std::thread thread_;
};

class InstallGateTest : public UpdateTest {
 protected:
  // Printer state is reset at both the start and the end of each test, so a print time, job file
  // or installing flag cannot pass from one test to the next.
  InstallGateTest() { reset_printer(); }
  ~InstallGateTest() override { reset_printer(); }

  void reset_printer() {
    auto& printer = printer_state();
    printer.last_print_time.with([](auto& t) { t.reset(); });
    reset_job_file();
    printer.installing = false;
  }

  GateOptions options() {
    return GateOptions{.clock = &clock_,
                       .locate = installed,
                       .install = [this](App&, const PendingUpdate& update, const InstallLayout&) {
                         installs_.push_back(update.package);
                         return std::string("dysk pełny");
                       }};
  }
  // A copy in an install layout; the fake install never looks inside.
  static Result<InstallLayout> installed() { return InstallLayout{"/nowhere"}; }
  std::optional<std::string> gate(InstallTrigger trigger) {
    return update_install_gate(app_, trigger, options());
  }
  void download(const std::string& version) {
    // Fills the pending slot and records the same version as already downloaded.
    updater_state().store_pending(waiting_update(version));
    set_update_already_downloaded(app_, version, 1'700'000'000'000);
  }

  GateClock clock_;
  std::vector<std::string> installs_;
};

TEST_F(InstallGateTest, RulesByTriggerChannelHourQuietTimeAndUnsentResult) {
  struct Hour {
    const char* shown;
    int hour;
  };
  // These hours sit on both sides of each edge of the 1:00 to 4:59 window.
  const Hour hours[] = {{"00:59", 0}, {"01:00", 1}, {"04:59", 4}, {"05:00", 5}};
  // The quiet times are one second below 600 s, exactly 600 s, and no print activity at all.
  const std::optional<std::chrono::seconds> quiet_times[] = {599s, 600s, std::nullopt};
  // 3 triggers × 2 channels × 4 hours × 3 quiet times × 2 unsent states gives 144 cases, each
  // starting from a fresh state.
  for (auto trigger : {InstallTrigger::Startup, InstallTrigger::Scheduled, InstallTrigger::User}) {
    for (const char* channel : {"stable", "dev"}) {
      for (const auto& hour : hours) {
        for (const auto& quiet : quiet_times) {
          for (bool unsent : {false, true}) {
            reset_printer();
            updater_state().reset();
            installs_.clear();
            store_connector(std::nullopt, channel);
            download("0.4.0");
            clock_.set_local_hour(hour.hour);
            if (quiet) {
              // A print is marked now, then the quiet time passes on the manual clock.
              printer_state().mark_print_activity(clock_);
              clock_.advance(*quiet);
            }
            if (unsent) queue_unsent_result();

            std::string expected = "dysk pełny";  // the fake install ran
            // Only scheduled installs on the stable channel obey the hour and quiet-printer rules;
            // startup, user and dev installs skip them.
            const bool night_rules =
                trigger == InstallTrigger::Scheduled && std::string(channel) == "stable";
            // Checks run in this order: an unsent result refuses every trigger and channel, then
            // the night window applies, then the quiet printer. For example, scheduled on stable
            // at 05:00 with 599 s quiet gets the night window text.
            if (unsent) {
              expected = kUnsentResultText;
            } else if (night_rules && (hour.hour < 1 || hour.hour > 4)) {
              expected = kNightWindowText;
            } else if (night_rules && quiet == 599s) {
              expected = kQuietPrinterText;
            }
            const auto text = gate(trigger);
            const auto where = testing::Message()
                               << trigger_name(trigger) << " " << channel << " " << hour.shown
                               << " quiet " << (quiet ? std::to_string(quiet->count()) : "none")
                               << (unsent ? " unsent" : "");
            EXPECT_EQ(text, expected) << where;
            EXPECT_EQ(installs_.size(), expected == "dysk pełny" ? 1u : 0u) << where;
            // The update stays offered whatever happened.
            EXPECT_EQ(status().state, "ready") << where;
            EXPECT_EQ(pending_update_version(), "0.4.0") << where;
            EXPECT_FALSE(fiscal::installing_flag()) << where;
          }
        }
      }
    }
  }
}

TEST_F(InstallGateTest, UnsentResultRefusesEvenWithNothingDownloaded) {
  queue_unsent_result();
  EXPECT_EQ(gate(InstallTrigger::User), kUnsentResultText);
  reset_printer();
  EXPECT_EQ(gate(InstallTrigger::User), kNothingDownloadedText);
  EXPECT_EQ(status().message, kNothingDownloadedText);
  EXPECT_TRUE(installs_.empty());
}

TEST_F(InstallGateTest, PrinterHeldForTheWholeWaitTimesOutAndKeepsTheUpdate) {
  download("0.4.0");
  std::vector<bool> flag_during_wait;
  clock_.on_sleep = [&](size_t) { flag_during_wait.push_back(fiscal::installing_flag()); };
  PrinterHolder poller;

  EXPECT_EQ(gate(InstallTrigger::User), kPrinterBusyText);
  // One immediate try, then one every 250 ms up to the deadline: 180 s of sleeps.
  const auto sleeps = clock_.sleeps();
  // 180 s / 250 ms = 720 sleeps; the first, immediate try needs no sleep.
  EXPECT_EQ(sleeps.size(), 720u);
  EXPECT_THAT(sleeps, testing::Each(250ms));
  // The installing flag was raised during every sleep of the wait and is lowered after the
  // timeout.
  EXPECT_THAT(flag_during_wait, testing::Each(true));
  EXPECT_FALSE(fiscal::installing_flag());
  EXPECT_TRUE(installs_.empty());
  EXPECT_EQ(status().state, "ready");
  EXPECT_EQ(status().message, kPrinterBusyText);
  EXPECT_EQ(status().available, "0.4.0");
  EXPECT_EQ(pending_update_version(), "0.4.0");
}

TEST_F(InstallGateTest, ReceiptPrintedDuringTheWaitIsRefusedOnceThePrinterIsFree) {
  download("0.4.0");
  auto poller = std::make_unique<PrinterHolder>();
  // The cycle that was running prints a receipt whose report fails, then ends.
  poller->before_release = [&] {
    printer_state().mark_print_activity(clock_);
    queue_unsent_result();
  };
  clock_.on_sleep = [&](size_t n) {
    // At the third sleep the holder prints a receipt, queues an unsent result and frees the
    // printer; the gate then takes the printer and refuses.
    if (n == 3) poller->release();
  };

  EXPECT_EQ(gate(InstallTrigger::User), kUnsentResultText);
  EXPECT_EQ(clock_.sleeps().size(), 3u);
  EXPECT_TRUE(installs_.empty());
  EXPECT_FALSE(fiscal::installing_flag());
  EXPECT_EQ(pending_update_version(), "0.4.0");
  // The gate released the printer: the next job cycle can take it.
  std::unique_lock next_cycle(fiscal::printer_lock(), std::try_to_lock);
  EXPECT_TRUE(next_cycle.owns_lock());
}

TEST_F(InstallGateTest, FailedInstallKeepsTheUpdateAndMakesOneStatusChange) {
  download("0.4.0");
  const auto before = status_events().size();
  EXPECT_EQ(gate(InstallTrigger::User), "dysk pełny");
  auto events = status_events();
  ASSERT_EQ(events.size(), before + 2);  // installing, then failed
  EXPECT_EQ(events[before]["state"], "installing");
  EXPECT_EQ(events[before]["message"], "Instaluję wersję 0.4.0…");
  EXPECT_EQ(events[before + 1]["state"], "ready");
  EXPECT_EQ(events[before + 1]["message"], "Instalacja wersji 0.4.0 się nie udała: dysk pełny");
  // The tray dropped the offer while installing and shows it again.
  ASSERT_FALSE(app_.menus().empty());
  EXPECT_EQ(app_.menus().back(), "0.4.0");

  // A later attempt installs the same update again.
  EXPECT_EQ(gate(InstallTrigger::User), "dysk pełny");
  EXPECT_THAT(installs_, testing::ElementsAre("package", "package"));
}

TEST_F(InstallGateTest, TwoClicksRunOneAfterTheOther) {
  download("0.4.0");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> steps;
  bool release_first = false;
  GateOptions opts{.clock = &clock_,
                   .locate = installed,
                   .install = [&](App&, const PendingUpdate& update, const InstallLayout&) {
                     std::unique_lock lock(mutex);
                     const bool first = steps.empty();
                     steps.push_back("install " + update.release.version);
                     changed.notify_all();
                     if (first) changed.wait(lock, [&] { return release_first; });
                     steps.push_back("failed");
                     return std::string("dysk pełny");
                   }};
  std::thread first([&] { (void)update_install_gate(app_, InstallTrigger::User, opts); });
  {
    std::unique_lock lock(mutex);
    // Waits until the first gate has reached its install.
    changed.wait(lock, [&] { return !steps.empty(); });
  }
  const auto events_while_first_runs = status_events().size();
  std::thread second([&] { (void)update_install_gate(app_, InstallTrigger::User, opts); });
  // Gives the second thread time to reach the gate.
  std::this_thread::sleep_for(100ms);
  // The second click waits before its rules: it has neither refused nor changed the status.
  EXPECT_EQ(status_events().size(), events_while_first_runs);
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(steps, testing::ElementsAre("install 0.4.0"));
    release_first = true;
    changed.notify_all();
  }
  first.join();
  second.join();
  // The second install starts only after the first has failed, so the gate runs whole attempts one
  // at a time.
  EXPECT_THAT(steps, testing::ElementsAre("install 0.4.0", "failed", "install 0.4.0", "failed"));
}

TEST_F(InstallGateTest, ACopyOutsideTheLayoutSaysSoBeforeTakingAnything) {
  download("0.4.0");
  PrinterHolder printer;  // a receipt is printing
  bool waited = false;
  clock_.on_sleep = [&](size_t) { waited = true; };
  // This test program does not live in an install layout, and the gate looks for it itself.
  const auto text = update_install_gate(app_, InstallTrigger::User, GateOptions{.clock = &clock_});
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, testing::HasSubstr("nie może sama się zaktualizować"));
  // The copy is rejected before the printer wait begins, so no sleep ran and the installing flag
  // stayed off.
  EXPECT_FALSE(waited);
  EXPECT_FALSE(printer_state().installing);
  EXPECT_EQ(status().state, "ready");
  EXPECT_EQ(status().message, *text);
  EXPECT_EQ(pending_update_version(), "0.4.0");
  // No installing status was ever published.
  for (const auto& event : status_events()) EXPECT_NE(event["state"], "installing");
  EXPECT_TRUE(app_.restarts().empty());
}

TEST_F(InstallGateTest, RestartCommandAnswersTheBareText) {
  // With nothing pending, the command's error is the bare refusal text.
  auto nothing = update_restart_now(app_);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), kNothingDownloadedText);

  download("0.4.0");
  // With an update pending, the real layout lookup runs and refuses, and its error text is also
  // shown as the status message.
  auto answer = update_restart_now(app_);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), testing::HasSubstr("nie może sama się zaktualizować"));
  EXPECT_EQ(status().message, answer.error());
}

}  // namespace
}  // namespace velmora::update
