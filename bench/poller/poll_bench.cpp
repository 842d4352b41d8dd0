// Time from a job queued at the service to the first command at the printer simulator:
//   poll_bench [RUNS]
// "poll": the job poller thread, woken as the WebSocket wake-up does, fetches the list from the
// fake service on loopback, records the job in the job file and prints on the Posnet simulator
// over a pty. "direct" (the baseline): the same receipt printed by opening the driver at once,
// with no service and no job file. Medians and 90th percentiles in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "common/text.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/job.h"
#include "fiscal/job_poller.h"
#include "fiscal/printer_driver.h"
#include "support/fake_app.h"
#include "support/fake_fiscal_api.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

using namespace velmora;
using Steady = std::chrono::steady_clock;

namespace {

// Waits until the simulator has seen more commands than `before`; answers when it did.
Steady::time_point first_command_after(const testing::PosnetSimulator& sim, size_t before) {
  while (sim.commands().size() <= before) std::this_thread::yield();
  return Steady::now();
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-7s runs %zu  median %.2f ms  p90 %.2f ms  min %.2f ms\n", name, ms.size(),
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front());
}

double since(Steady::time_point start, Steady::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  testing::TempDir dir;
  testing::FakeApp app(dir.path() / "cfg");
  testing::FakeService service;
  testing::ConnectorApi api(service);
  testing::FiscalJobsApi jobs(service, api);
  testing::PosnetSimulator simulator;
  testing::PtyPrinter pty(simulator.serve());

  auto key = cloud::load_or_create_device_key(app);
  api.add_connector(testing::ConnectorApi::identity("conn-bench", "Klinika"),
                    key->public_key_text());
  cloud::Stored stored;
  stored.api_url = service.base_url();
  stored.connector_id = "conn-bench";
  stored.public_key = key->public_key_text();
  (void)cloud::save_stored(app, stored);
  fiscal::FiscalConfig config;
  config.model = "posnet";
  config.port = pty.path();
  (void)fiscal::save_fiscal_config(app, config);

  // The baseline: the driver opened and the receipt printed with nothing before it.
  auto payload = fiscal::read_job(testing::FiscalJobsApi::job("direct", "PAR/D"))->payload;
  std::vector<double> direct;
  for (int i = 0; i < runs; ++i) {
    size_t before = simulator.commands().size();
    auto start = Steady::now();
    std::thread watch(
        [&] { direct.push_back(since(start, first_command_after(simulator, before))); });
    auto driver = fiscal::open_printer_driver(app, config, false);
    if (!driver) return std::fprintf(stderr, "%s\n", driver.error().c_str()), 1;
    (void)(*driver)->print_receipt(payload, "", false);
    watch.join();
  }

  fiscal::FiscalWorker worker = fiscal::process_fiscal_worker(app);
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) {
      fiscal::run_job_cycle(worker);
      worker.wake.wait(fiscal::kJobWakeLimit);
    }
  });
  // The first cycle takes the access token; it is cached for every later one.
  while (fiscal::fiscal_status_cell().snapshot().state != "idle") std::this_thread::yield();

  std::vector<double> poll;
  for (int i = 0; i < runs; ++i) {
    size_t before = simulator.commands().size();
    jobs.add_job(testing::FiscalJobsApi::job(fill("job-{}", i), fill("PAR/{}", i)));
    auto start = Steady::now();
    fiscal::wake_job_poller();
    poll.push_back(since(start, first_command_after(simulator, before)));
    while (jobs.results().size() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  stop = true;
  fiscal::wake_job_poller();
  poller.join();

  report("direct", direct);
  report("poll", poll);
  return 0;
}
