// Time from the service's wake message to the first command at the printer simulator:
//   wakeup_bench [RUNS] [POLL_RUNS]
// "socket": the WebSocket wake-up loop listens to the fake service on loopback; a job is added
// and {"t":"fiscal"} sent; the woken job poller fetches, records and prints on the Posnet
// simulator over a pty. "poll" (the baseline): no WebSocket; the same job added at a random
// moment of the poller's 30-second wait is found by its next poll. Milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "common/text.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_socket.h"
#include "fiscal/job.h"
#include "fiscal/job_poller.h"
#include "support/fake_app.h"
#include "support/fake_fiscal_api.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

using namespace velmora;
using Steady = std::chrono::steady_clock;

namespace {

Steady::time_point first_command_after(const testing::PosnetSimulator& sim, size_t before) {
  while (sim.commands().size() <= before) std::this_thread::yield();
  return Steady::now();
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-7s runs %zu  median %.2f ms  p95 %.2f ms  min %.2f ms  max %.2f ms\n", name,
              ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)],
              ms.front(), ms.back());
}

double since(Steady::time_point start, Steady::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  const int poll_runs = argc > 2 ? std::atoi(argv[2]) : 8;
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

  fiscal::FiscalWorker worker = fiscal::process_fiscal_worker(app);
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) {
      fiscal::run_job_cycle(worker);
      worker.wake.wait(fiscal::kJobWakeLimit);
    }
  });
  while (fiscal::fiscal_status_cell().snapshot().state != "idle") std::this_thread::yield();

  // The baseline first, while no WebSocket is open: only the 30-second poll finds the jobs.
  std::mt19937 random(16);
  std::vector<double> poll;
  for (int i = 0; i < poll_runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30000));
    size_t before = simulator.commands().size();
    jobs.add_job(testing::FiscalJobsApi::job(fill("poll-{}", i), fill("PAR/P{}", i)));
    auto start = Steady::now();
    poll.push_back(since(start, first_command_after(simulator, before)));
    while (jobs.results().size() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }

  std::thread socket([&] { fiscal::fiscal_socket_loop(app); });
  socket.detach();
  while (service.websocket_sessions() == 0) std::this_thread::yield();

  std::vector<double> wake;
  for (int i = 0; i < runs; ++i) {
    size_t before = simulator.commands().size();
    jobs.add_job(testing::FiscalJobsApi::job(fill("job-{}", i), fill("PAR/{}", i)));
    auto start = Steady::now();
    service.websocket_send_all(R"({"t":"fiscal"})");
    wake.push_back(since(start, first_command_after(simulator, before)));
    while (jobs.results().size() < static_cast<size_t>(poll_runs + i + 1)) {
      std::this_thread::yield();
    }
  }

  report("socket", wake);
  report("poll", poll);
  std::fflush(stdout);
  std::_Exit(0);  // the wake-up thread never returns
}
