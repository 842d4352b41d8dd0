// Time from the service's wake message to the first command at the printer simulator:
//   wakeup_bench [RUNS] [POLL_RUNS]
// "socket": the WebSocket wake-up loop listens to the fake service on loopback; a job is added
// and {"t":"fiscal"} sent; the woken job poller fetches, records and prints on the Posnet
// simulator over a pty. "poll" (the baseline): no WebSocket; the same job added at a random
// moment of the poller's 30-second wait is found by its next poll. Milliseconds.
#include <random>
#include <thread>
#include <vector>

#include "../support/printing_bench.h"
#include "common/text.h"
#include "fiscal/fiscal_socket.h"
#include "fiscal/job.h"

using namespace velmora;
using bench::since;
using bench::Steady;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  const int poll_runs = argc > 2 ? std::atoi(argv[2]) : 8;
  bench::PrintingBench setup;
  auto& app = setup.app;
  auto& service = setup.service;
  auto& jobs = setup.jobs;
  auto& simulator = setup.simulator;

  bench::JobPollerThread poller(app);

  // The baseline first, while no WebSocket is open: only the 30-second poll finds the jobs.
  std::mt19937 random(16);
  std::vector<double> poll;
  for (int i = 0; i < poll_runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30000));
    size_t before = simulator.commands().size();
    jobs.add_job(test_support::FiscalJobsApi::job(fill("poll-{}", i), fill("PAR/P{}", i)));
    auto start = Steady::now();
    poll.push_back(since(start, setup.first_command_after(before)));
    setup.wait_for_results(i + 1);
  }

  std::thread socket([&] { fiscal::fiscal_socket_loop(app); });
  socket.detach();
  while (service.websocket_sessions() == 0) std::this_thread::yield();

  std::vector<double> wake;
  for (int i = 0; i < runs; ++i) {
    size_t before = simulator.commands().size();
    jobs.add_job(test_support::FiscalJobsApi::job(fill("job-{}", i), fill("PAR/{}", i)));
    auto start = Steady::now();
    service.websocket_send_all(R"({"t":"fiscal"})");
    wake.push_back(since(start, setup.first_command_after(before)));
    setup.wait_for_results(poll_runs + i + 1);
  }

  bench::report("socket", wake);
  bench::report("poll", poll);
  std::fflush(stdout);
  std::_Exit(0);  // the wake-up thread never returns
}
