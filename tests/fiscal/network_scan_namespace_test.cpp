// The real scan (the system's interface list, real connections) inside network namespaces that
// the test makes: the scanner's namespace holds only the test's own veth ends, so nothing
// reaches the host's networks. Where namespaces cannot be made, the test skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "fiscal/network_scan.h"
#include "support/elzab_simulator.h"
#include "support/net_namespace.h"
#include "support/tcp_printer.h"

namespace velmora::fiscal {
namespace {

TEST(NetworkScanInNamespaces, FindsTheSimulatorBehindAVethAndIgnoresASkippedInterface) {
  const std::string id = std::to_string(::getpid() % 100000);
  auto scanner = test_support::NetNamespace::make("vvscan-s-" + id);
  auto far_side = scanner ? test_support::NetNamespace::make("vvscan-p-" + id) : nullptr;
  if (!scanner || !far_side) GTEST_SKIP() << "no network namespaces on this system";
  // "lan…" is searched; "veth…" is a skipped name, so the printer behind it stays unfound.
  const std::string lan = "lan" + id, skipped = "veth" + id;
  if (!test_support::add_veth_pair({*scanner, lan + "s", "10.77.0.1/24"},
                                   {*far_side, lan + "p", "10.77.0.2/24"}) ||
      !test_support::add_veth_pair({*scanner, skipped + "s", "10.78.0.1/24"},
                                   {*far_side, skipped + "p", "10.78.0.2/24"})) {
    GTEST_SKIP() << "no veth pairs on this system";
  }

  test_support::ElzabSimulator simulator;
  std::unique_ptr<test_support::TcpPrinter> printer;
  ASSERT_TRUE(far_side->run_inside([&] {
    printer = std::make_unique<test_support::TcpPrinter>(
        simulator.serve(), test_support::LoopbackListener::kAnyAddress);
  }));

  std::set<std::string> names;
  Result<ScanResult> result = fail("not run");
  ASSERT_TRUE(scanner->run_inside([&] {
    for (const auto& address : system_interface_addresses()) names.insert(address.name);
    // Scan only where nothing but the test's own interfaces are.
    if (names != std::set<std::string>{"lo", lan + "s", skipped + "s"}) return;
    result = scan_network_for_printers(printer->port());
  }));
  ASSERT_EQ(names, (std::set<std::string>{"lo", lan + "s", skipped + "s"}));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<FoundPrinter> expected = {
      {"10.77.0.2", printer->port(), "Elzab, protokół ELZAB"}};
  EXPECT_EQ(result->found, expected);
  EXPECT_FALSE(result->partial);
  EXPECT_EQ(printer->connections(), 1);
}

}  // namespace
}  // namespace velmora::fiscal
