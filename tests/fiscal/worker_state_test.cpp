/*
 * Tests the shared fiscal status record, the printer's time since its last print, and the wake
 * flag that the job poller waits on. Each change to a FiscalStatusCell emits one "fiscal:status"
 * event through the app, and fiscal_status answers with the payload last emitted. PrinterState
 * measures elapsed time only on the clock it is handed and counts printed jobs not yet delivered
 * as pending. JobWake keeps any number of wakes as one flag, which the next wait consumes.
 */
#include "fiscal/worker_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "fiscal/commands.h"
#include "fiscal/fiscal_status.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApp;
using test_support::ManualClock;

TEST(FiscalStatus, FirstStatusAnswersTheInitialJson) {
  test_support::TempDir dir;
  FakeApp app(dir.path());
  auto answer = fiscal_status(app);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(
      to_compact(*answer),
      R"({"state":"off","message":"Drukarka nie jest skonfigurowana.","printed_total":0,)"
      R"("failed_total":0,"last_number":null,"last_error":null,"socket":false,"last_trace":""})");
}

TEST(FiscalStatus, EveryChangeEmitsOnceAndTheCommandAnswersTheLastPayload) {
  test_support::TempDir dir;
  FakeApp app(dir.path());
  // This is the shared cell, not a local one, because fiscal_status(app) at the end must answer
  // with the payload this cell emitted last.
  FiscalStatusCell& cell = fiscal_status_cell();
  cell.change(app, [](FiscalStatus& s) {
    s.state = "idle";
    s.last_number = "F-12";
    s.printed_total = 3;
    s.last_trace = "> a\n< b";
  });
  // A print without a fiscal number clears the previous one.
  cell.change(app, [](FiscalStatus& s) { s.last_number.reset(); });
  // Two changes give exactly two events; the second only resets last_number and still emits.
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "fiscal:status");
  EXPECT_EQ(events[0].payload["last_number"], "F-12");
  // A reset number is written as JSON null, not left out and not kept as "F-12".
  EXPECT_TRUE(events[1].payload["last_number"].is_null());
  EXPECT_EQ(fiscal_status(app).value(), events[1].payload);
}

TEST(FiscalStatus, EventsArriveInTheOrderOfTheChangesUnderConcurrentWriters) {
  test_support::TempDir dir;
  FakeApp app(dir.path());
  // A local cell keeps this test's thousand changes out of the shared cell.
  FiscalStatusCell cell;
  constexpr int kThreads = 4, kChanges = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i)
        cell.change(app, [](FiscalStatus& s) { ++s.printed_total; });
    });
  }
  for (auto& w : writers) w.join();
  auto events = app.events();
  ASSERT_EQ(events.size(), size_t{kThreads * kChanges});
  for (size_t i = 0; i < events.size(); ++i) {
    // Each change adds one, so the event at index i must carry i + 1: event 0 carries 1 and event
    // 999 carries 1000. This holds only if the events go out in the same order as the changes are
    // made.
    ASSERT_EQ(events[i].payload["printed_total"], i + 1) << "event " << i;
  }
  EXPECT_EQ(cell.snapshot().printed_total, uint64_t{kThreads * kChanges});
}

TEST(PrinterActivity, SinceLastPrintMeasuresOnTheInjectedClockAndSeesTheQueue) {
  PrinterState state;
  ManualClock clock;
  auto before = state.since_last_print(clock);
  EXPECT_FALSE(before.elapsed);
  EXPECT_FALSE(before.pending);

  state.mark_print_activity(clock);
  clock.advance(1s);
  // Elapsed is the gap between two readings of the injected clock, so advancing it by 1s gives
  // exactly 1s.
  EXPECT_EQ(state.since_last_print(clock).elapsed, std::chrono::nanoseconds(1s));

  // A job that is recorded as printed but not yet delivered counts as pending until deliver is
  // called.
  state.jobs.record_printed("job-1", "R/1", JobResultBody{true, "1", {}});
  EXPECT_TRUE(state.since_last_print(clock).pending);
  state.jobs.deliver("job-1");
  EXPECT_FALSE(state.since_last_print(clock).pending);
}

TEST(PrinterActivity, AClockThatDidNotMoveOnGivesZero) {
  PrinterState state;
  ManualClock later;
  later.advance(10s);
  ManualClock earlier;
  state.mark_print_activity(later);
  // The mark was made at 10s on one clock and is read at 0 on another, so the negative gap is
  // clamped to zero.
  EXPECT_EQ(state.since_last_print(earlier).elapsed, std::chrono::nanoseconds(0));
}

TEST(JobWake, WakeUpsDuringACycleAreKeptForTheNextWaitOnly) {
  JobWake wake;
  wake.wake();
  wake.wake();
  auto start = std::chrono::steady_clock::now();
  // Two wakes made before the wait collapse into one set flag, so this wait returns true at once
  // instead of lasting kJobWakeLimit.
  EXPECT_TRUE(wake.wait(kJobWakeLimit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The flag was cleared: the next wait lasts its whole limit.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wake.wait(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(JobWake, WakesAWaitingPollerFromAnotherThread) {
  JobWake wake;
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    wake.wake();
  });
  EXPECT_TRUE(wake.wait(kJobWakeLimit));
  waker.join();
}

TEST(JobWake, TheLimitIsMeasuredOnTheInjectedClock) {
  JobWake wake;
  ManualClock clock;
  // Every reading advances the clock by the whole limit, so the wait returns false without
  // sleeping in real time, which the five-second wall-clock bound checks.
  clock.set_step(kJobWakeLimit);  // the first look after the start finds the limit passed
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wake.wait(kJobWakeLimit, clock));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace velmora::fiscal
