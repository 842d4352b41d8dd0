// The fake clinic service as a program, for tests that drive the real connector:
//   vv-fake-service CODE ORGANISATION [CONNECTOR_ID PUBLIC_KEY] [--jobs N]
//   vv-fake-service CODE ORGANISATION --paired CONFIG_FOLDER [--jobs N]
// prints its address on the first line and accepts enrolment with CODE; with a connector id and
// its device public key (base64url) it knows that connector as paired and serves its job list.
// --paired pairs the connector of CONFIG_FOLDER beforehand (its device key, made there when
// missing, and connector.json). --jobs queues N fiscal jobs, "e2e-0" onwards, the i-th of
// 1000 + 7 i grosze; a failed result puts a job back on the list unless it asks to check the
// printer, and every result taken is printed at once as "result ID BODY".
// A line "requests" on its standard input prints every request so far as
// "METHOD PATH USER-AGENT" lines, then a line "."; when the input closes it prints every request
// and every fault found in the connector's requests and exits 1 if any.
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/fake_app.h"
#include "support/fake_connector_api.h"
#include "support/fake_fiscal_api.h"
#include "support/fake_service.h"
#include "support/paired_computer.h"

namespace {

using namespace velmora;
using test_support::ConnectorApi;

int usage() {
  std::cerr << "usage: vv-fake-service CODE ORGANISATION [CONNECTOR_ID PUBLIC_KEY] [--jobs N]\n"
               "       vv-fake-service CODE ORGANISATION --paired CONFIG_FOLDER [--jobs N]\n";
  return 2;
}

bool pair(test_support::FakeService& service, ConnectorApi& api, const std::string& folder,
          const std::string& organisation) {
  test_support::FakeApp app(folder);
  auto paired = test_support::pair_computer(app, service, api, "conn-e2e", organisation);
  if (!paired) std::cerr << paired.error() << "\n";
  return paired.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::optional<std::pair<std::string, std::string>> known;
  std::string paired;
  int jobs_count = 0;
  int i = 3;
  if (argc >= 5 && std::string(argv[3]).rfind("--", 0) != 0) {
    known.emplace(argv[3], argv[4]);
    i = 5;
  }
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--paired" && i + 1 < argc && !known) {
      paired = argv[++i];
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs_count = std::stoi(argv[++i]);
    } else {
      return usage();
    }
  }
  // The service goes first: its threads answer the program until it stops, with the handlers
  // of these two.
  std::optional<ConnectorApi> api;
  std::optional<test_support::FiscalJobsApi> jobs;
  test_support::FakeService service;
  api.emplace(service);
  api->add_enrollment_code(argv[1], ConnectorApi::identity("conn-e2e", argv[2]));
  if (known) {
    api->add_connector(ConnectorApi::identity(known->first, argv[2]), known->second);
    jobs.emplace(service, *api);
  }
  if (!paired.empty()) {
    if (!pair(service, *api, paired, argv[2])) return 1;
    jobs.emplace(service, *api);
  }
  if (jobs) {
    jobs->requeue_failed("Nie wiadomo, czy paragon");
    for (int n = 0; n < jobs_count; ++n) {
      jobs->add_job(test_support::FiscalJobsApi::job("e2e-" + std::to_string(n),
                                                     "PAR/E2E/" + std::to_string(n), 1000 + 7 * n));
    }
  }
  std::cout << service.base_url() << std::endl;

  std::mutex out;
  std::atomic<bool> done{false};
  std::thread results([&] {
    std::set<std::string> shown;
    while (!done && jobs) {
      for (const auto& [id, body] : jobs->results()) {
        if (!shown.insert(id).second) continue;
        std::lock_guard lock(out);
        std::cout << "result " << id << " " << body.dump() << std::endl;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "requests") continue;
    std::lock_guard lock(out);
    for (const auto& request : service.requests()) {
      std::cout << request.method << " " << request.path << " " << request.header("user-agent")
                << "\n";
    }
    std::cout << "." << std::endl;
  }
  done = true;
  results.join();
  for (const auto& request : service.requests())
    std::cout << request.method << " " << request.path << "\n";
  auto faults = api->faults();
  for (const auto& fault : faults) std::cout << "fault: " << fault << "\n";
  return faults.empty() ? 0 : 1;
}
