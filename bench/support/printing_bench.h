#pragma once

// What the printing benchmarks share: a paired connector in a temporary configuration folder, the
// fake service with its job list, a Posnet simulator on a pty as the configured printer, and the
// job poller's thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_worker.h"
#include "fiscal/job_poller.h"
#include "support/fake_app.h"
#include "support/fake_fiscal_api.h"
#include "support/paired_computer.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

namespace velmora::bench {

using Steady = std::chrono::steady_clock;

struct PrintingBench {
  test_support::TempDir dir;
  test_support::FakeApp app{dir.path() / "cfg"};
  test_support::FakeService service;
  test_support::ConnectorApi api{service};
  test_support::FiscalJobsApi jobs{service, api};
  test_support::PosnetSimulator simulator;
  test_support::PtyPrinter pty{simulator.serve()};
  fiscal::FiscalConfig config;

  PrintingBench() {
    if (auto paired = test_support::pair_computer(app, service, api, "conn-bench", "Klinika");
        !paired) {
      std::fprintf(stderr, "%s\n", paired.error().c_str());
      std::exit(1);
    }
    config.model = "posnet";
    config.port = pty.path();
    (void)fiscal::save_fiscal_config(app, config);
  }

  // Waits, spinning, until the printer has taken more commands than `before`; answers when.
  Steady::time_point first_command_after(size_t before) const {
    while (simulator.commands().size() <= before) std::this_thread::yield();
    return Steady::now();
  }

  // Waits, spinning, until the service has taken `count` results.
  void wait_for_results(size_t count) const {
    while (jobs.results().size() < count) std::this_thread::yield();
  }
};

// The job poller's thread on `app`'s configuration: a cycle, then a wait for a wake-up or the
// poll period, over and over. Built once its first cycle is done (that one takes the access
// token, which every later cycle finds cached); stopped and joined when it goes.
class JobPollerThread {
 public:
  explicit JobPollerThread(App& app) : worker_(fiscal::process_fiscal_worker(app)) {
    fiscal::restore_fiscal_jobs(app);
    thread_ = std::thread([this] {
      while (!stop_) {
        fiscal::run_job_cycle(worker_);
        worker_.wake.wait(fiscal::kJobWakeLimit);
      }
    });
    while (worker_.status.snapshot().state != "idle") std::this_thread::yield();
  }
  ~JobPollerThread() {
    stop_ = true;
    worker_.wake.wake();
    thread_.join();
  }
  JobPollerThread(const JobPollerThread&) = delete;
  JobPollerThread& operator=(const JobPollerThread&) = delete;

 private:
  fiscal::FiscalWorker worker_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline double since(Steady::time_point start, Steady::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// One line of figures in milliseconds.
inline void report(const char* name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](size_t percent) { return ms[std::min(ms.size() - 1, ms.size() * percent / 100)]; };
  std::printf("%-7s runs %zu  median %.2f ms  p90 %.2f ms  p95 %.2f ms  min %.2f ms  max %.2f ms\n",
              name, ms.size(), ms[ms.size() / 2], at(90), at(95), ms.front(), ms.back());
}

}  // namespace velmora::bench
