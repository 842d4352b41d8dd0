/*
 * Connects the fiscal job poller to the process-wide clock, printer state, status cell and wake
 * signal, then runs it. The job file is restored once, and after that one job cycle runs per
 * wake-up or timeout, without end.
 */
#include "fiscal/job_poller.h"

#include <mutex>

#include "fiscal/printer_driver.h"

namespace velmora::fiscal {
namespace {

// std::call_once on this one shared static flag runs the restore only for the first caller,
// whichever thread that is. A concurrent caller waits until that run finishes, and later callers
// return at once.
std::once_flag& restore_once() {
  static std::once_flag flag;
  return flag;
}

}  // namespace

FiscalWorker process_fiscal_worker(App& app) {
  return FiscalWorker{app,
                      system_clock(),
                      printer_state(),
                      fiscal_status_cell(),
                      job_wake(),
                      [](App& a, const FiscalConfig& config) {
                        return open_printer_driver(a, config, /*save_port=*/true);
                      }};
}

void restore_fiscal_jobs(App& app) {
  std::call_once(restore_once(), [&] { printer_state().jobs.open(app, system_clock()); });
}

void fiscal_jobs_loop(App& app) {
  restore_fiscal_jobs(app);
  FiscalWorker worker = process_fiscal_worker(app);
  while (true) {
    run_job_cycle(worker);
    worker.wake.wait(kJobWakeLimit, worker.clock);
  }
}

}  // namespace velmora::fiscal
