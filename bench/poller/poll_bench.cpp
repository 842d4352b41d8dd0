// Time from a job queued at the service to the first command at the printer simulator:
//   poll_bench [RUNS] [KEPT]
// "poll": the job poller thread, woken as the WebSocket wake-up does, fetches the list from the
// fake service on loopback, records the job in the job file and prints on the Posnet simulator
// over a pty. "direct" (the baseline): the same receipt printed by opening the driver at once,
// with no service and no job file. Medians and 90th percentiles in milliseconds. KEPT receipts
// whose results were delivered are in the job file before the poller starts, as a clinic's file
// holds a month of them (each print writes the whole file before the printer's first byte).
#include <thread>
#include <vector>

#include "../support/printing_bench.h"
#include "common/files.h"
#include "common/text.h"
#include "fiscal/job.h"
#include "fiscal/job_ledger.h"
#include "fiscal/printer_driver.h"
#include "fiscal/worker_state.h"

using namespace velmora;
using bench::since;
using bench::Steady;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const int kept = argc > 2 ? std::atoi(argv[2]) : 0;
  bench::PrintingBench setup;
  if (kept > 0) {
    fiscal::JobLedger ledger;
    for (int i = 0; i < kept; ++i) {
      // Ids as long as the service's (36 characters).
      ledger.kept[fill("00000000-0000-4000-8000-{}", 100000000000 + i)] =
          fiscal::KeptReceipt{fill("PAR/2026/12/{}", i), false, fiscal::moment_now(system_clock()),
                              fiscal::JobResultBody{true, fill("{}", 100000 + i), {}}};
    }
    const auto file = setup.dir.path() / "cfg" / fiscal::kJobLedgerFile;
    if (auto written = write_file(file, fiscal::job_ledger_text(ledger)); !written) {
      return std::fprintf(stderr, "%s\n", written.error().c_str()), 1;
    }
  }
  auto& app = setup.app;
  auto& jobs = setup.jobs;
  auto& simulator = setup.simulator;

  // The baseline: the driver opened and the receipt printed with nothing before it.
  auto payload = fiscal::read_job(test_support::FiscalJobsApi::job("direct", "PAR/D"))->payload;
  std::vector<double> direct;
  for (int i = 0; i < runs; ++i) {
    size_t before = simulator.commands().size();
    auto start = Steady::now();
    std::thread watch([&] { direct.push_back(since(start, setup.first_command_after(before))); });
    auto driver = fiscal::open_printer_driver(app, setup.config, false);
    if (!driver) return std::fprintf(stderr, "%s\n", driver.error().c_str()), 1;
    (void)(*driver)->print_receipt(payload, "", false);
    watch.join();
  }

  std::vector<double> poll;
  {
    bench::JobPollerThread poller(app);
    for (int i = 0; i < runs; ++i) {
      size_t before = simulator.commands().size();
      jobs.add_job(test_support::FiscalJobsApi::job(fill("job-{}", i), fill("PAR/{}", i)));
      auto start = Steady::now();
      fiscal::wake_job_poller();
      poll.push_back(since(start, setup.first_command_after(before)));
      setup.wait_for_results(i + 1);
    }
  }

  bench::report("direct", direct);
  bench::report("poll", poll);
  return 0;
}
