// The fake clinic service as a program, for tests that drive the real connector:
//   vv-fake-service CODE ORGANISATION
// prints its address on the first line, accepts enrolment with CODE, and runs until its standard
// input closes; then it prints every fault found in the connector's requests and exits 1 if any.
#include <iostream>
#include <string>

#include "support/fake_connector_api.h"
#include "support/fake_service.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vv-fake-service CODE ORGANISATION\n";
    return 2;
  }
  velmora::testing::FakeService service;
  velmora::testing::ConnectorApi api(service);
  api.add_enrollment_code(argv[1], velmora::testing::ConnectorApi::identity("conn-e2e", argv[2]));
  std::cout << service.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const auto& request : service.requests())
    std::cout << request.method << " " << request.path << "\n";
  auto faults = api.faults();
  for (const auto& fault : faults) std::cout << "fault: " << fault << "\n";
  return faults.empty() ? 0 : 1;
}
