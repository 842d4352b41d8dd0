/*
 * Tests how a printer link is opened from the fiscal settings. For a network printer the host is
 * resolved, every address is checked against the private ranges, and the connector is tried in two
 * passes with one pause between them. For a serial printer, a recognised printer on another port
 * may be used in place of the configured one, and that port is written to fiscal.json only when
 * the job poller asked. FakeNetwork builds the platform given to open_printer_transport, records
 * each host resolved and each address tried, and uses a ManualClock that records sleeps instead of
 * waiting.
 */
#include "fiscal/open_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <latch>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "fiscal/tcp_link.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/pty_printer.h"
#include "support/tcp_printer.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApp;
using test_support::ManualClock;
using test_support::PtyPrinter;
using test_support::SimEndpoint;
using test_support::TcpPrinter;
using test_support::TempDir;

// Dereferences the parse result, so every text given in a case table must be a valid dotted IPv4
// address.
SocketAddress v4(std::string_view text, uint16_t port = 6001) {
  return *SocketAddress::parse_ipv4(text, port);
}

// Fills the sockaddr_in6 fields directly and sets length to its size, so the address is read back
// as IPv6 with the given port.
SocketAddress v6(std::string_view text, uint16_t port = 6001) {
  SocketAddress out;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  ::inet_pton(AF_INET6, std::string(text).c_str(), &in6->sin6_addr);
  out.length = sizeof(sockaddr_in6);
  return out;
}

// Returns whatever ports a test stores in the field, so a pty can be shown as a detected USB
// device.
class FakePorts : public PortLister {
 public:
  std::vector<SerialPortInfo> ports;
  Result<std::vector<SerialPortInfo>> list() const override { return ports; }
};

// A platform with no real network: the resolver answers from a table and the connector
// reaches a loopback printer only for the addresses (and on the try) that the test allows.
class FakeNetwork {
 public:
  // Every resolver call returns this, either an address list or a failure; an empty list is its
  // own error case.
  Result<std::vector<SocketAddress>> answer = std::vector<SocketAddress>{};
  std::vector<std::string> asked;  // hosts given to the resolver
  std::vector<std::string> tried;  // addresses given to the connector
  int succeed_on_try = 0;          // 0: never
  uint16_t printer_port = 0;

  // The lambdas capture this, so the platform they build depends on this FakeNetwork staying
  // alive.
  LinkPlatform platform() {
    return LinkPlatform{
        ports,
        [this](const std::string& host, uint16_t) {
          asked.push_back(host);
          return answer;
        },
        [this](const SocketAddress& address,
               std::chrono::milliseconds timeout) -> Result<std::unique_ptr<PrinterLink>> {
          tried.push_back(address.text());
          // Every connect attempt must use the shared printer connect timeout.
          EXPECT_EQ(timeout, kPrinterConnectTimeout);
          // Tries are counted across all addresses and both passes: with two addresses and
          // succeed_on_try 3, the first address of the second pass connects.
          if (static_cast<int>(tried.size()) != succeed_on_try) {
            return fail("Connection timed out");
          }
          // Whatever address was asked for, a successful try reaches the loopback simulator, so
          // the link can really be written to and read from.
          return connect_printer_tcp(SocketAddress::ipv4(0x7F000001, printer_port), 1s);
        },
        clock};
  }

  FakePorts ports;
  ManualClock clock;
};

// Uses the same port as the v4/v6 helpers, so each tried address prints as host:6001.
FiscalConfig network_config(std::string host) {
  FiscalConfig c;
  c.model = "posnet";
  c.connection = "network";
  c.host = std::move(host);
  c.tcp_port = 6001;
  return c;
}

FiscalConfig serial_config(std::string port) {
  FiscalConfig c;
  c.model = "posnet";
  c.port = std::move(port);
  return c;
}

// Each test gets a fresh temporary directory, an app rooted there and a new FakeNetwork.
class OpenTransport : public testing::Test {
 protected:
  TempDir dir;
  FakeApp app{dir.path()};
  FakeNetwork net;
};

// Loopback, public, just past 172.31, link-local and both IPv6 cases are refused. A list with one
// bad address among good ones is refused as a whole.
TEST_F(OpenTransport, AddressesOutsideThePrivateRangesAreRefusedBeforeAnyConnection) {
  const std::string outside =
      "Adres  kasa  prowadzi poza siec lokalna. Drukarka musi miec adres prywatny, np. "
      "192.168.1.50.";
  struct Case {
    std::vector<SocketAddress> addresses;
    bool refused;
  } cases[] = {
      {{v4("127.0.0.1")}, true},
      {{v4("8.8.8.8")}, true},
      {{v4("172.32.0.1")}, true},
      {{v4("169.254.0.9")}, true},
      {{v6("::1")}, true},
      {{v6("fd00::5")}, true},
      {{v4("192.168.1.50"), v6("fe80::1")}, true},
      {{v4("10.1.2.3"), v4("172.16.0.1"), v4("172.31.9.9"), v4("192.168.0.1")}, false},
  };
  for (const auto& c : cases) {
    net.answer = c.addresses;
    net.tried.clear();
    // The host has a blank on each side; the refusal shows it as stored, hence the double spaces
    // in the expected text.
    auto link = open_printer_transport(app, network_config(" kasa "), true, net.platform());
    ASSERT_FALSE(link.ok());
    if (c.refused) {
      EXPECT_EQ(link.error(), outside) << c.addresses[0].text();
      // A refused list never reaches the connector.
      EXPECT_TRUE(net.tried.empty());
    } else {
      // The allowed list still fails because no try succeeds: 4 addresses give 8 tries, one per
      // address in each of two passes.
      EXPECT_EQ(net.tried.size(), 2 * c.addresses.size());
    }
  }
  // The host is resolved without its blanks and shown as it is stored.
  EXPECT_EQ(net.asked.front(), "kasa");
}

// A resolver failure puts its text after the host as stored, trailing blank included; an empty
// answer gives a message that ends with a period.
TEST_F(OpenTransport, ResolverFailuresNameTheHostAsStored) {
  net.answer = fail("Name or service not known");
  auto failed = open_printer_transport(app, network_config("kasa.local "), true, net.platform());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Nie znam adresu kasa.local : Name or service not known");

  net.answer = std::vector<SocketAddress>{};
  auto empty = open_printer_transport(app, network_config("kasa.local"), true, net.platform());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Nie znam adresu kasa.local.");
}

TEST_F(OpenTransport, APrinterThatAnswersOnlyOnTheSecondPassIsUsed) {
  TcpPrinter printer([](SimEndpoint& far) {
    if (far.read_until('\n')) far.write("ok\n");
  });
  net.printer_port = printer.port();
  net.answer = std::vector<SocketAddress>{v4("192.168.1.50"), v4("192.168.1.51")};
  // Pass one fails on .50 and .51, one 500 ms sleep follows, and .50 connects on the third try.
  net.succeed_on_try = 3;
  auto link = open_printer_transport(app, network_config("192.168.1.50"), true, net.platform());
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(net.tried, (std::vector<std::string>{"192.168.1.50:6001", "192.168.1.51:6001",
                                                 "192.168.1.50:6001"}));
  EXPECT_EQ(net.clock.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
  // The link is a real TCP link, so the simulator's reply to the line comes back.
  ASSERT_TRUE((*link)->write("hi\n").ok());
  EXPECT_EQ((*link)->read_until('\n').value(), "ok\n");
}

// The search button is there only for Elzab; a Posnet's address is read in its own menu.
TEST_F(OpenTransport, NoAnswerInTwoPassesGivesTheAdviceOfTheModel) {
  // With a single address, each model gets exactly two tries and then its own advice text.
  const std::pair<const char*, const char*> cases[] = {
      {"elzab",
       "Drukarka pod adresem 10.0.0.9 nie odpowiada. Jeśli zmieniła adres, użyj „Wyszukaj w "
       "sieci” w ustawieniach."},
      {"posnet",
       "Drukarka pod adresem 10.0.0.9 nie odpowiada. Sprawdź, czy jest włączona i podłączona do "
       "sieci, a w jej menu, czy nadal ma ten adres."},
  };
  for (const auto& [model, text] : cases) {
    net.answer = std::vector<SocketAddress>{v4("10.0.0.9")};
    net.tried.clear();
    FiscalConfig config = network_config("10.0.0.9");
    config.model = model;
    auto link = open_printer_transport(app, config, true, net.platform());
    ASSERT_FALSE(link.ok()) << model;
    EXPECT_EQ(link.error(), text) << model;
    EXPECT_EQ(net.tried.size(), 2u) << model;
  }
}

// A listed configured port is kept. A missing or empty one is replaced by the one detected printer
// of the configured model and marked learnt. Two such printers, or none, leave the configured
// port.
TEST(SerialPortChoice, ChoiceTable) {
  // The second entry is another model, so only one printer of the configured model is detected
  // here.
  const std::vector<DetectedPrinter> one_posnet = {{"/dev/ttyUSB1", "Posnet", "posnet"},
                                                   {"/dev/ttyUSB2", "Elzab", "elzab"}};
  const std::vector<DetectedPrinter> two_posnets = {{"/dev/ttyUSB1", "Posnet", "posnet"},
                                                    {"/dev/ttyUSB2", "Posnet", "posnet"}};
  const std::vector<std::string> listed = {"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
  struct Case {
    std::string configured;
    std::vector<DetectedPrinter> printers;
    SerialPortChoice expected;
  } cases[] = {
      {"/dev/ttyS0", one_posnet, {"/dev/ttyS0", false}},
      {"/dev/ttyUSB0", one_posnet, {"/dev/ttyUSB1", true}},
      {"", one_posnet, {"/dev/ttyUSB1", true}},
      {"/dev/ttyUSB0", two_posnets, {"/dev/ttyUSB0", false}},
      {"/dev/ttyUSB0", {}, {"/dev/ttyUSB0", false}},
      {"/dev/tty.usbserial-1",
       {{"/dev/cu.usbserial-1", "Posnet", "posnet"}},
       {"/dev/cu.usbserial-1", true}},
  };
  for (const auto& c : cases) {
    auto choice = choose_serial_port(serial_config(c.configured), listed, c.printers);
    EXPECT_EQ(choice.port, c.expected.port) << c.configured;
    EXPECT_EQ(choice.learnt, c.expected.learnt) << c.configured;
  }
}

TEST_F(OpenTransport, APrinterFoundOnAnotherPortIsOpenedAndOnlyThePollerStoresIt) {
  PtyPrinter printer;
  // The pty is offered as a USB port whose descriptor the detection matches to the configured
  // model.
  net.ports.ports = {
      {printer.path(), PortKind::Usb, UsbDescriptor{0x1234, 1, {}, "POSNET", "Thermal"}}};
  FiscalConfig stored = serial_config("/dev/ttyVV-gone");
  stored.cashier = "Anna";
  ASSERT_TRUE(save_fiscal_config(app, stored).ok());
  // The file's exact bytes are kept so the printer test can be shown to leave them untouched.
  const std::string before = read_file(dir.path() / "fiscal.json").bytes;

  // The printer test: the port is used, the settings stay as they are.
  {
    // False marks the printer test: the detected port is opened but nothing is saved.
    auto link = open_printer_transport(app, stored, false, net.platform());
    ASSERT_TRUE(link.ok()) << link.error();
  }
  EXPECT_EQ(read_file(dir.path() / "fiscal.json").bytes, before);

  // The job poller: the learnt port goes into the file, nothing else changes.
  {
    // True marks the job poller: the learnt port is saved to the file.
    auto link = open_printer_transport(app, stored, true, net.platform());
    ASSERT_TRUE(link.ok()) << link.error();
    ASSERT_TRUE((*link)->write("x").ok());
    EXPECT_EQ(printer.far_end().read_exact(1, 2s), "x");
  }
  FiscalConfig expected = stored;
  expected.port = printer.path();
  EXPECT_EQ(load_fiscal_config(app), expected);
  // The caller's config object keeps the old port; the learnt one exists only in the file.
  EXPECT_EQ(stored.port, "/dev/ttyVV-gone");
}

// The poller stored the learnt port by loading fiscal.json and saving it again: a save of the
// settings page in between was undone (here its cashier went back to the one before).
TEST_F(OpenTransport, ALearntPortNeverUndoesASaveMadeMeanwhile) {
  PtyPrinter printer;
  net.ports.ports = {
      {printer.path(), PortKind::Usb, UsbDescriptor{0x1234, 1, {}, "POSNET", "Thermal"}}};
  const FiscalConfig stored = serial_config("/dev/ttyVV-gone");
  ASSERT_TRUE(save_fiscal_config(app, stored).ok());
  // Forty rounds make it likely that the settings save lands between the poller's read and its
  // write at least once.
  for (int round = 0; round < 40; ++round) {
    FiscalConfig page = stored;
    page.cashier = fill("Kasjer {}", round);
    // The latch releases both threads together so the settings save and the open overlap.
    std::latch start(2);
    std::thread settings([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(save_fiscal_config(app, page).ok());
    });
    start.arrive_and_wait();
    EXPECT_TRUE(open_printer_transport(app, stored, true, net.platform()).ok());
    settings.join();
    // Whatever the poller saved, the cashier from the page must still be in the file.
    ASSERT_EQ(load_fiscal_config(app).cashier, page.cashier) << "round " << round;
  }
}

// With two matching printers no port is learnt, so the gone port is opened and fails, and no
// settings file is created.
TEST_F(OpenTransport, TwoRecognisedPrintersLeaveTheConfiguredPortToFail) {
  PtyPrinter a, b;
  UsbDescriptor posnet{0x1234, 1, {}, "POSNET", "Thermal"};
  net.ports.ports = {{a.path(), PortKind::Usb, posnet}, {b.path(), PortKind::Usb, posnet}};
  auto link = open_printer_transport(app, serial_config("/dev/ttyVV-gone"), true, net.platform());
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(
      link.error(),
      "Nie moge otworzyc portu /dev/ttyVV-gone: brak urzadzenia. Sprawdz kabel i numer portu.");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fiscal.json"));
}

TEST_F(OpenTransport, ABadBaudRateFromAHandEditedFileIsRefusedAtOpen) {
  PtyPrinter printer;
  // A plain port with no USB descriptor, so no printer is detected and the configured path is
  // opened as given.
  net.ports.ports = {{printer.path(), PortKind::Other, std::nullopt}};
  FiscalConfig config = serial_config(printer.path());
  // A baud of 50 is refused at open; the range message sits inside the usual port-open text.
  config.baud = 50;
  auto link = open_printer_transport(app, config, true, net.platform());
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(),
            fill("Nie moge otworzyc portu {}: Predkosc portu poza zakresem.", printer.path()));
}

// Uses the real resolver: a numeric host comes back as itself, and the private IPv4 check passes
// for it.
TEST(PrinterHostResolver, NumericAddressesResolveToThemselves) {
  auto found = resolve_printer_host("192.168.1.50", 6001);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_FALSE(found->empty());
  EXPECT_EQ(found->front().text(), "192.168.1.50:6001");
  EXPECT_TRUE(found->front().is_private_ipv4());
}

}  // namespace
}  // namespace velmora::fiscal
