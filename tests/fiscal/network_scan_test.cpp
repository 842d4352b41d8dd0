/*
 * Tests the search for fiscal printers on the local network. scan_targets turns an interface list
 * into IPv4 addresses to probe. scan_network_for_printers checks its refusals, probes every target
 * through an injected TcpConnector and returns the hosts whose answer it accepts. FakeNetwork
 * stands in for that connector and records each attempt's address, port, timeout, thread,
 * concurrency and whether the printer lock was held. It hands out ProbedHost links that answer one
 * byte after a delay kept on their own manual clock. One test connects to the ELZAB simulator over
 * a real loopback socket, and the last checks the command's port argument.
 */
#include "fiscal/network_scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "common/command.h"
#include "fiscal/commands.h"
#include "fiscal/tcp_link.h"
#include "printer_claim_fixture.h"
#include "support/elzab_simulator.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/tcp_printer.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;

// Returns the address in host byte order, so prefixes, masks and ordering can be computed on it. A
// bad string fails the test and yields 0.
uint32_t ip(const std::string& dotted) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted.c_str(), &address), 1) << dotted;
  return ntohl(address.s_addr);
}

std::string dotted(uint32_t address) {
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN];
  // INET_ADDRSTRLEN fits the longest dotted quad plus its terminator.
  return ::inet_ntop(AF_INET, &in, text, sizeof text);
}

// A running interface with an address and prefix; tests turn off what they need.
InterfaceAddress entry(std::string name, const std::string& address, int prefix) {
  InterfaceAddress out;
  out.name = std::move(name);
  out.running = true;
  out.ipv4 = ip(address);
  // A prefix of 16 gives ~0 << 16 = 0xFFFF0000. Prefix 0 is handled apart because shifting a
  // 32-bit value by 32 is undefined.
  out.netmask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return out;
}

// Lets a case flip flags or drop the IPv4 address after the defaults are set.
template <class Change>
InterfaceAddress entry(std::string name, const std::string& address, int prefix, Change change) {
  InterfaceAddress out = entry(std::move(name), address, prefix);
  change(out);
  return out;
}

struct TargetCase {
  const char* name;
  std::vector<InterfaceAddress> interfaces;
  size_t count;
  std::string first, last;
  std::vector<std::string> absent;
};

TEST(ScanTargets, FollowTheNetworksOfTheUsablePrivateInterfaces) {
  const TargetCase cases[] = {
      {"a /16 searches only the /24 around its address",
       {entry("en0", "192.168.1.20", 16)},
       253,
       "192.168.1.1",
       "192.168.1.254",
       {"192.168.1.20", "192.168.0.1", "192.168.2.1", "192.168.1.0", "192.168.1.255"}},
      {"a /30 has one other host", {entry("en0", "10.0.0.5", 30)}, 1, "10.0.0.6", "10.0.0.6"},
      {"a /31 and a /32 are not searched",
       {entry("en0", "10.0.0.5", 31), entry("en1", "10.0.1.5", 32)},
       0},
      {"two interfaces in one /24 probe each address once",
       {entry("en0", "192.168.1.20", 24), entry("en1", "192.168.1.30", 24)},
       252,
       "192.168.1.1",
       "192.168.1.254",
       {"192.168.1.20", "192.168.1.30"}},
      {"a virtual interface's own address is not probed either",
       {entry("en0", "192.168.1.20", 24), entry("utun4", "192.168.1.40", 24)},
       252,
       "192.168.1.1",
       "192.168.1.254",
       {"192.168.1.40"}},
      {"virtual and tunnel interfaces are skipped, in any case",
       {entry("utun4", "10.8.0.2", 24), entry("Office VPN", "192.168.3.5", 24),
        entry("DOCKER0", "172.17.0.1", 24), entry("br-1a2b3c", "172.18.0.1", 24),
        entry("vEthernet (WSL)", "172.19.0.1", 24), entry("zt7nnig26", "10.147.17.3", 24),
        entry("my-tailscale", "10.9.0.1", 24), entry("veth12", "10.10.0.1", 24)},
       0},
      {"public, link-local and just-outside ranges are not searched",
       {entry("en0", "172.32.0.10", 24), entry("en1", "169.254.3.4", 16),
        entry("en2", "8.8.8.10", 24), entry("en3", "192.169.0.4", 24)},
       0},
      {"the top of 172.16/12 is searched",
       {entry("en0", "172.31.255.10", 24)},
       253,
       "172.31.255.1",
       "172.31.255.254"},
      {"loopback by flag or by address, down, point-to-point and IPv6-only entries are not used",
       {entry("lo", "127.0.0.1", 8, [](auto& e) { e.loopback = true; }),
        entry("en5", "192.168.9.1", 24, [](auto& e) { e.loopback = true; }),
        entry("en6", "127.0.0.2", 8),
        entry("en7", "192.168.10.1", 24, [](auto& e) { e.running = false; }),
        entry("wwan0", "192.168.11.1", 24, [](auto& e) { e.point_to_point = true; }),
        entry("en8", "192.168.12.1", 24, [](auto& e) { e.ipv4.reset(); })},
       0},
      {"interfaces are taken in the system's order",
       {entry("en1", "192.168.1.20", 30), entry("en0", "10.0.0.5", 30)},
       3,
       "192.168.1.21",
       "10.0.0.6"},
  };
  // Each case checks the count, the absence of duplicates through a set, both endpoints and the
  // addresses that must be missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto targets = scan_targets(c.interfaces);
    ASSERT_EQ(targets.size(), c.count);
    EXPECT_EQ(std::set(targets.begin(), targets.end()).size(), targets.size());
    if (c.count == 0) continue;
    EXPECT_EQ(dotted(targets.front()), c.first);
    EXPECT_EQ(dotted(targets.back()), c.last);
    for (const auto& address : c.absent) {
      EXPECT_EQ(std::count(targets.begin(), targets.end(), ip(address)), 0) << address;
    }
  }
}

// A host that accepted the probe's connection. It answers `byte` once `delay` has passed on its
// own clock (every read that finds nothing moves that clock on by the read's wait), or hangs up,
// or cannot be written to.
struct OwnClock {
  test_support::ManualClock clock;
};
// OwnClock is listed before PrinterLink, so its clock is built before the PrinterLink base
// receives a reference to it. Base classes are constructed in the order they are listed.
class ProbedHost final : private OwnClock, public PrinterLink {
 public:
  enum class Kind { Answers, HangsUp, WriteFails };
  ProbedHost(Kind kind, char byte, std::chrono::milliseconds delay)
      : PrinterLink(OwnClock::clock), kind_(kind), byte_(byte), delay_(delay) {}

  // Keeps the probe's bytes in written; WriteFails returns the failure a broken connection would
  // give.
  LinkWrite write(std::string_view bytes) override {
    if (kind_ == Kind::WriteFails) return fail("Blad zapisu do drukarki: Broken pipe");
    written += bytes;
    return {};
  }
  void drain_input() override {}
  // Each empty read advances the host's own clock by kLinkReadWait and adds that to waited_. The
  // byte comes once the total reaches delay_, so with delay 0 it arrives on the first read.
  Result<size_t> read_chunk(char* buffer, size_t size) override {
    if (kind_ == Kind::HangsUp) return fail("drukarka zamknela polaczenie");
    if (waited_ >= delay_ && size > 0) {
      buffer[0] = byte_;
      waited_ = std::chrono::hours(1);  // one byte only
      return size_t{1};
    }
    OwnClock::clock.advance(kLinkReadWait);
    waited_ += kLinkReadWait;
    return size_t{0};
  }

  std::string written;

 private:
  Kind kind_;
  char byte_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds waited_{0};
};

// The defaults make an answering host that sends 0x06 at once, so an empty {} entry in hosts is a
// hit.
struct Host {
  ProbedHost::Kind kind = ProbedHost::Kind::Answers;
  char byte = 0x06;
  std::chrono::milliseconds delay{0};
};

// The probes' view of a network: the hosts that accept a connection (everything else refuses),
// what each probe did, and whether the scan held the printer meanwhile.
class FakeNetwork {
 public:
  std::map<uint32_t, Host> hosts;
  // Probes wait at the connection until this many are in flight (or a while has passed).
  size_t gather = 0;
  // Moves the scan's clock on with every connection attempt (a slow network).
  test_support::ManualClock* slow_clock = nullptr;

  // The lambda captures this, so the FakeNetwork must outlive every scan that uses its connector.
  TcpConnector connector() {
    return [this](const SocketAddress& address,
                  std::chrono::milliseconds timeout) -> Result<std::unique_ptr<PrinterLink>> {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
      const uint32_t host = ntohl(in->sin_addr.s_addr);
      {
        // All the recording is done under mutex_ because the probes call in from several threads.
        std::unique_lock lock(mutex_);
        ++connects[host];
        ports.insert(ntohs(in->sin_port));
        timeouts.insert(timeout);
        threads.insert(std::this_thread::get_id());
        max_in_flight = std::max(max_in_flight, ++in_flight_);
        // Once gather probes are waiting, open_ latches true and releases all of them and every
        // later one. With gather 64, max_in_flight reaching 64 proves that many ran at once. With
        // the default 0 nobody waits.
        if (in_flight_ >= gather) open_ = true;  // the gate stays open for the rest
        gathered_.notify_all();
        // The five-second limit keeps a scan with fewer targets than gather from hanging.
        gathered_.wait_for(lock, 5s, [&] { return open_; });
        --in_flight_;
      }
      // Getting the lock here means the scan did not hold it during this probe, so the attempt is
      // counted in unheld and the lock is handed straight back.
      if (printer_lock().try_lock()) {
        printer_lock().unlock();
        ++unheld;
      }
      // Every attempt advances the scan's clock by 200 ms, so a one-second budget runs out after a
      // handful of attempts.
      if (slow_clock) slow_clock->advance(200ms);
      auto found = hosts.find(host);
      // An address without a host refuses the connection, as a closed port would.
      if (found == hosts.end()) return fail("Connection refused");
      auto link =
          std::make_unique<ProbedHost>(found->second.kind, found->second.byte, found->second.delay);
      std::lock_guard lock(mutex_);
      links.push_back(link.get());
      return std::unique_ptr<PrinterLink>(std::move(link));
    };
  }

  std::map<uint32_t, int> connects;
  std::set<uint16_t> ports;
  std::set<std::chrono::milliseconds> timeouts;
  std::set<std::thread::id> threads;
  size_t max_in_flight = 0;
  // Atomic because it is updated outside the mutex.
  std::atomic<int> unheld{0};
  std::vector<ProbedHost*> links;  // valid only while the scan runs

 private:
  std::mutex mutex_;
  std::condition_variable gathered_;
  size_t in_flight_ = 0;
  bool open_ = false;
};

class NetworkScan : public testing::Test {
 protected:
  // The listing function counts its calls, so a test can prove that a refusal came before any
  // interface was listed.
  ScanPlatform platform(FakeNetwork& network, std::vector<InterfaceAddress> interfaces) {
    return ScanPlatform{[this, interfaces] {
                          ++listings;
                          return interfaces;
                        },
                        network.connector(), clock, ScanLimits{}};
  }

  test_support::ManualClock clock;
  int listings = 0;
};

// A /16 on en0 narrows to 253 targets, each probed once, skipping .20. Only .9, whose 900 ms
// answer comes within the wait, and .10 are hits. The late .12, a 0x15 or 0x07 answer, a hang-up
// and a failed write are not. Hits come in ascending address order.
TEST_F(NetworkScan, ProbesEveryTargetOnceWith64ProbesAndAnswersTheAcknowledgingHosts) {
  FakeNetwork network;
  network.gather = 64;
  network.hosts = {
      {ip("192.168.1.10"), {}},
      {ip("192.168.1.9"), {.delay = 900ms}},  // within the second: a hit
      {ip("192.168.1.11"), {.byte = 0x15}},
      {ip("192.168.1.12"), {.delay = 1200ms}},
      {ip("192.168.1.13"), {.kind = ProbedHost::Kind::HangsUp}},
      {ip("192.168.1.14"), {.kind = ProbedHost::Kind::WriteFails}},
      {ip("192.168.1.15"), {.byte = 0x07}},
  };
  auto result =
      scan_network_for_printers(6001, platform(network, {entry("en0", "192.168.1.20", 16)}));
  ASSERT_TRUE(result.ok()) << result.error();

  const std::vector<FoundPrinter> expected = {
      {"192.168.1.9", 6001, "Elzab, protokół ELZAB"},
      {"192.168.1.10", 6001, "Elzab, protokół ELZAB"},
  };
  EXPECT_EQ(result->found, expected);
  EXPECT_FALSE(result->partial);
  EXPECT_EQ(network.connects.size(), 253u);
  EXPECT_TRUE(std::all_of(network.connects.begin(), network.connects.end(),
                          [](const auto& c) { return c.second == 1; }));
  EXPECT_EQ(network.connects.count(ip("192.168.1.20")), 0u);
  EXPECT_EQ(network.ports, std::set<uint16_t>{6001});
  EXPECT_EQ(network.timeouts, std::set{std::chrono::milliseconds(300)});
  EXPECT_EQ(network.max_in_flight, 64u);
  EXPECT_EQ(network.unheld.load(), 0);
  // The scan gives the printer lock back when it ends.
  EXPECT_TRUE(printer_lock().try_lock());  // given back
  printer_lock().unlock();
}

TEST_F(NetworkScan, StartsOneProbePerTargetBelow64AndSendsEscT) {
  FakeNetwork network;
  network.gather = 5;
  for (const char* host : {"10.1.1.2", "10.1.1.4", "10.1.1.6"}) network.hosts[ip(host)] = {};
  auto result = scan_network_for_printers(4001, platform(network, {entry("en0", "10.1.1.1", 29)}));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->found.size(), 3u);
  EXPECT_EQ(result->found.back().host, "10.1.1.6");
  EXPECT_EQ(network.max_in_flight, 5u);
  EXPECT_EQ(network.threads.size(), 5u);
  EXPECT_EQ(scan_result_to_json(*result).dump(),
            R"({"found":[{"host":"10.1.1.2","port":4001,"label":"Elzab, protokół ELZAB"},)"
            R"({"host":"10.1.1.4","port":4001,"label":"Elzab, protokół ELZAB"},)"
            R"({"host":"10.1.1.6","port":4001,"label":"Elzab, protokół ELZAB"}],"partial":false})");
}

// The first target is probed before the budget can run out, so its hit is kept while the rest are
// cut off.
TEST_F(NetworkScan, ABudgetThatRunsOutIsPartialAndKeepsTheHitsSoFar) {
  FakeNetwork network;
  network.slow_clock = &clock;
  network.hosts[ip("192.168.1.1")] = {};  // the first target: always probed
  auto limited = platform(network, {entry("en0", "192.168.1.20", 24)});
  limited.limits.budget = 1s;
  auto result = scan_network_for_printers(6001, limited);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->found.size(), 1u);
  EXPECT_EQ(result->found[0].host, "192.168.1.1");
  EXPECT_TRUE(result->partial);
  EXPECT_LT(network.connects.size(), 253u);
  EXPECT_EQ(scan_result_to_json(*result)["partial"], true);
}

// The refusals come in a fixed order: an update being installed, then a printer held elsewhere,
// then port 0, then the ports 9100, 631 and 80. None of them lists the interfaces.
TEST_F(NetworkScan, RefusesInOrderBeforeAnyInterfaceIsListed) {
  FakeNetwork network;
  const auto usable = std::vector{entry("en0", "192.168.1.20", 24)};
  const std::string no_port =
      "Wpisz port TCP odczytany z menu drukarki (2 USTAWIENIA > 1 PARAMETRY TRANSMISJI > 2 "
      "USTAWIENIA USŁUG > PORT TCP), potem szukaj.";
  {
    UpdateInstalling installing;
    PrinterHeldElsewhere busy;
    auto refused = scan_network_for_printers(0, platform(network, usable));
    EXPECT_EQ(refused.error(), "Trwa aktualizacja vevudizizua. Spróbuj za chwilę.");
  }
  {
    PrinterHeldElsewhere busy;
    auto refused = scan_network_for_printers(0, platform(network, usable));
    EXPECT_EQ(refused.error(), "Drukarka drukuje, spróbuj za chwilę.");
  }
  EXPECT_EQ(scan_network_for_printers(0, platform(network, usable)).error(), no_port);
  for (uint16_t port : {9100, 631, 80}) {
    EXPECT_EQ(scan_network_for_printers(port, platform(network, usable)).error(),
              "Na porcie " + std::to_string(port) +
                  " pracują zwykle drukarki biurowe albo inne usługi, więc na nim nie szukamy. "
                  "Sprawdź port w menu drukarki fiskalnej.");
  }
  EXPECT_EQ(listings, 0);

  const std::string no_network =
      "Ten komputer nie jest podłączony do sieci lokalnej, w której można szukać drukarki.";
  // With no interfaces, only a virtual one, or only a /31, there is nothing to search, so no
  // connection is attempted.
  for (const auto& interfaces :
       {std::vector<InterfaceAddress>{}, std::vector{entry("utun4", "10.8.0.2", 24)},
        std::vector{entry("en0", "10.0.0.5", 31)}}) {
    EXPECT_EQ(scan_network_for_printers(6001, platform(network, interfaces)).error(), no_network);
  }
  EXPECT_TRUE(network.connects.empty());
  EXPECT_TRUE(printer_lock().try_lock());
  printer_lock().unlock();
}

// The connector ignores the target it is given and connects to the simulator on loopback. Three
// scans therefore make three real connections, each sending the byte 0x54.
TEST_F(NetworkScan, TheProbeOverARealConnectionToTheElzabSimulator) {
  using Sim = test_support::ElzabSimulator;
  Sim simulator;
  test_support::TcpPrinter printer(simulator.serve());
  // The silent printer's second passes at once: every reading of this clock moves it on.
  test_support::ManualClock link_clock;
  // Every reading advances this clock by 400 ms, so a silent printer's wait passes without real
  // delay.
  link_clock.set_step(400ms);
  // The one target, 192.168.1.50, leads to the simulator on 127.0.0.1.
  ScanPlatform network{[] { return std::vector{entry("en0", "192.168.1.49", 30)}; },
                       [&](const SocketAddress& address, std::chrono::milliseconds timeout) {
                         EXPECT_EQ(address.text(), "192.168.1.50:6001");
                         return connect_printer_tcp(SocketAddress::ipv4(0x7F000001, printer.port()),
                                                    timeout, link_clock);
                       },
                       clock, ScanLimits{}};
  for (auto [answer, hit] :
       {std::pair{Sim::EscTAnswer::Ack, true}, std::pair{Sim::EscTAnswer::Nak, false},
        std::pair{Sim::EscTAnswer::Silence, false}}) {
    simulator.set_esc_t_answer(answer);
    auto result = scan_network_for_printers(6001, network);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->found.size(), hit ? 1u : 0u);
    EXPECT_FALSE(result->partial);
  }
  EXPECT_EQ(printer.connections(), 3);
  EXPECT_EQ(simulator.commands(), (std::vector<uint8_t>{0x54, 0x54, 0x54}));
}

// The string "6001", 70000, -1 and null each throw ArgError. Port 0 passes the argument check and
// reaches the scan's own port refusal instead.
TEST(ScanCommand, ThePortArgumentMustBeA16BitNumber) {
  test_support::TempDir dir;
  test_support::FakeApp app{dir.path()};
  for (const Json& bad : {Json("6001"), Json(70000), Json(-1), Json(nullptr)}) {
    EXPECT_THROW((void)fiscal_scan_network(app, bad), ArgError) << bad.dump();
  }
  auto refused = fiscal_scan_network(app, Json(0));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Wpisz port TCP")) << refused.error();
}

}  // namespace
}  // namespace velmora::fiscal
