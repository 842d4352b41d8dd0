// The job poller in a process of its own, for tests that kill it at random moments:
//   vv-job-poller-child CONFIG_FOLDER
// runs job cycles on that configuration folder (connector.json, device.key, fiscal.json and the
// job file), each woken by a timer of 100 ms in place of the service's wake-up messages, forever.
#include <chrono>
#include <iostream>

#include "fiscal/job_poller.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vv-job-poller-child CONFIG_FOLDER\n";
    return 2;
  }
  velmora::test_support::FakeApp app(argv[1]);
  velmora::fiscal::restore_fiscal_jobs(app);
  auto worker = velmora::fiscal::process_fiscal_worker(app);
  while (true) {
    velmora::fiscal::run_job_cycle(worker);
    worker.wake.wait(std::chrono::milliseconds(100));
  }
}
