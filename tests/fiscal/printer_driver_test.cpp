/*
 * Tests open_printer_driver, which turns a FiscalConfig and a LinkPlatform into a printer driver,
 * and probe_elzab_protocol, which picks one of two drivers for a link it is given. PrinterPlace
 * builds the config together with a platform whose lister, resolver and connector count their
 * calls. The tests use those counts to check that the model is judged before any of the three
 * hooks runs. ElzabProbe points the factory at a simulator bench over a pty or TCP and drops the
 * bench's own driver first, since the factory opens the link itself. The probe tests set how the
 * simulator answers ESC T, then check the driver type, its trace and the simulator's command log.
 */
#include "fiscal/printer_driver.h"

#include <gtest/gtest.h>

#include "elzab_test_bench.h"
#include "fiscal/elzab_thermal.h"
#include "fiscal/posnet.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using Sim = test_support::ElzabSimulator;

// Returns a fixed port list and counts calls to list(); the counter is mutable because list() is
// const.
class ListedPorts : public PortLister {
 public:
  std::vector<SerialPortInfo> ports;
  mutable int listings = 0;
  Result<std::vector<SerialPortInfo>> list() const override {
    ++listings;
    return ports;
  }
};

// The printer settings and the platform that lead to one printer: a pty listed as a serial
// port, or a loopback printer that the resolver gives as a private address.
class PrinterPlace {
 public:
  PrinterPlace(Transport transport, std::string port_or_empty, uint16_t tcp_port, Clock& clock)
      : tcp_port_(tcp_port), clock_(clock) {
    if (transport == Transport::Pty) {
      UsbDescriptor usb;
      usb.manufacturer = "ELZAB";
      usb.product = "Mera";
      ports_.ports.push_back({port_or_empty, PortKind::Usb, usb});
    }
    config.port = std::move(port_or_empty);
    config.connection = transport == Transport::Tcp ? "network" : "usb";
    config.host = "10.0.0.5";
    config.tcp_port = 6001;
  }

  LinkPlatform platform() {
    return LinkPlatform{
        ports_,
        [this](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
          ++resolved;
          return std::vector<SocketAddress>{*SocketAddress::parse_ipv4("10.0.0.5", 6001)};
        },
        [this](const SocketAddress&,
               std::chrono::milliseconds) -> Result<std::unique_ptr<PrinterLink>> {
          ++connects;
          if (tcp_port_ == 0) return fail("Connection refused");
          return connect_printer_tcp(SocketAddress::ipv4(0x7F000001, tcp_port_),
                                     std::chrono::seconds(2), clock_);
        },
        clock_};
  }

  FiscalConfig config;
  // Counters for resolver and connector calls, summed over every platform this place has made.
  int resolved = 0;
  int connects = 0;
  int listings() const { return ports_.listings; }

 private:
  uint16_t tcp_port_;
  Clock& clock_;
  ListedPorts ports_;
};

// FakeApp is rooted in a temporary directory; the save test reads the stored settings back from it
// through load_fiscal_config.
class DriverFactory : public testing::Test {
 protected:
  test_support::TempDir dir;
  test_support::FakeApp app{dir.path()};
  test_support::ManualClock clock;
};

// Model names must match exactly: other capitalisation, empty text and a trailing space are all
// refused with one message that ends in the name. Neither "none" nor a refusal touches the lister,
// resolver or connector.
TEST_F(DriverFactory, ModelNoneOpensNothingAndUnknownModelsAreRefusedBeforeTheLink) {
  PrinterPlace network(Transport::Tcp, "", 0, clock);
  PrinterPlace serial(Transport::Pty, "/dev/vv-no-such-printer", 0, clock);
  // Both transports are checked, so neither the refusal nor the null result can depend on the
  // connection kind.
  for (PrinterPlace* place : {&network, &serial}) {
    place->config.model = "none";
    auto none = open_printer_driver(app, place->config, true, place->platform());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, nullptr);

    for (const char* model : {"Posnet", "ELZAB", "", "thermal", "none "}) {
      place->config.model = model;
      auto refused = open_printer_driver(app, place->config, true, place->platform());
      ASSERT_FALSE(refused.ok()) << model;
      EXPECT_EQ(refused.error(), std::string("Nieznany model drukarki: ") + model);
    }
    EXPECT_EQ(place->resolved, 0);
    EXPECT_EQ(place->connects, 0);
    EXPECT_EQ(place->listings(), 0);
  }
}

// The connector refuses and the pty path does not exist, so every open fails. Over serial the two
// models give the same text naming the port; over the network the text begins the same but differs
// after it.
TEST_F(DriverFactory, ALinkThatCannotBeOpenedFailsAlikeForEveryModel) {
  PrinterPlace network(Transport::Tcp, "", 0, clock);
  PrinterPlace serial(Transport::Pty, "/dev/vv-no-such-printer", 0, clock);
  for (PrinterPlace* place : {&network, &serial}) {
    std::vector<std::string> texts;
    for (const char* model : {"posnet", "elzab"}) {
      place->config.model = model;
      auto failed = open_printer_driver(app, place->config, false, place->platform());
      ASSERT_FALSE(failed.ok()) << model;
      texts.push_back(failed.error());
    }
    // texts[0] comes from posnet and texts[1] from elzab, the order of the inner loop.
    if (place == &serial) {
      EXPECT_EQ(texts[0], texts[1]);
      EXPECT_TRUE(texts[0].starts_with("Nie moge otworzyc portu ")) << texts[0];
    } else {
      // Only the advice after it fits the model (the search in the settings finds Elzab).
      for (const auto& text : texts) {
        EXPECT_TRUE(text.starts_with("Drukarka pod adresem 10.0.0.5 nie odpowiada. ")) << text;
      }
      EXPECT_NE(texts[0], texts[1]);
    }
  }
  EXPECT_EQ(network.connects, 4);  // two passes for each model
}

// The saved port is gone, but the pty is listed as a recognised USB printer, so the factory finds
// it there. The false pass runs first, which is why an empty port is expected: nothing has been
// stored in the temp dir yet.
TEST_F(DriverFactory, APortLearntByRecognitionIsStoredOnlyWithTheSaveFlag) {
  ElzabBench bench(Transport::Pty, system_clock());
  // Drops the bench's driver so the pty is free; a pty can be open only once.
  bench.printer.reset();
  for (bool save : {false, true}) {
    SCOPED_TRACE(save);
    PrinterPlace place(Transport::Pty, bench.pty_path(), 0, clock);
    place.config.model = "elzab";
    place.config.port = "/dev/ttyUSB9";  // gone; the Elzab Mera is on the pty now
    auto driver = open_printer_driver(app, place.config, save, place.platform());
    ASSERT_TRUE(driver.ok()) << driver.error();
    EXPECT_NE(dynamic_cast<ElzabPrinter*>(driver->get()), nullptr);
    EXPECT_EQ(load_fiscal_config(app).port, save ? bench.pty_path() : "");
  }
}

// The factory on a link to the ELZAB simulator, over a pty or TCP.
class ElzabProbe : public testing::TestWithParam<Transport> {
 protected:
  ElzabProbe() { bench.printer.reset(); }  // the factory opens the link itself

  // Each call makes a fresh PrinterPlace for the test's transport and the given link clock and
  // keeps it in place, so the test can read its counters afterwards. Save is false, so the
  // settings stay untouched.
  Result<std::unique_ptr<FiscalPrinter>> open(Clock& link_clock,
                                              const std::string& model = "elzab") {
    place =
        std::make_unique<PrinterPlace>(GetParam(), bench.pty_path(), bench.tcp_port(), link_clock);
    place->config.model = model;
    return open_printer_driver(app, place->config, false, place->platform());
  }

  test_support::TempDir dir;
  test_support::FakeApp app{dir.path()};
  // The bench's transport comes from the test parameter. The bench runs on the system clock, while
  // the link may use another clock.
  ElzabBench bench{GetParam(), system_clock()};
  std::unique_ptr<PrinterPlace> place;
};

TEST_P(ElzabProbe, APrinterThatAcknowledgesEscTGetsTheElzabDriver) {
  auto driver = open(system_clock());
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto* elzab = dynamic_cast<ElzabPrinter*>(driver->get());
  ASSERT_NE(elzab, nullptr);
  // The trace holds the two probe bytes that were sent and the single byte that came back.
  EXPECT_EQ(elzab->trace_text(), "> 1B 54\n< 06");

  // The status byte after the probe's ACK does not disturb the first receipt.
  auto outcome =
      elzab->print_receipt(receipt_of({{"Kot", "1", 1250, 1250, "23"}}, 1250), "", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error() << "\n" << elzab->trace_text();
  // One journal entry shows the whole receipt reached the simulator.
  EXPECT_EQ(bench.simulator.journal().size(), 1u);
}

TEST_P(ElzabProbe, AnyOtherAnswerGivesTheThermalDriverOnTheSameLink) {
  // Every reading of the clock moves it a second on: silence is given up after one read of
  // the link instead of 1.5 seconds.
  test_support::ManualClock stepped;
  stepped.set_step(std::chrono::seconds(1));
  // Three answers other than a plain acknowledgement: a negative one, none at all, and an
  // acknowledgement followed by an injected extra byte.
  const std::pair<const char*, std::function<void(Sim&)>> printers[] = {
      {"nak", [](Sim& sim) { sim.set_esc_t_answer(Sim::EscTAnswer::Nak); }},
      {"silence", [](Sim& sim) { sim.set_esc_t_answer(Sim::EscTAnswer::Silence); }},
      {"odd byte",
       [](Sim& sim) {
         sim.set_esc_t_answer(Sim::EscTAnswer::Ack);
         sim.inject({Sim::FaultKind::OddByte, 0x54, 1, "\x07"});
       }},
  };
  for (const auto& [name, set_up] : printers) {
    SCOPED_TRACE(name);
    set_up(bench.simulator);
    // The simulator is shared across iterations, so the command count before this open is kept and
    // only the new commands are compared.
    size_t probes = bench.simulator.commands().size();
    auto driver = open(stepped);
    ASSERT_TRUE(driver.ok()) << driver.error();
    auto* thermal = dynamic_cast<ElzabThermalPrinter*>(driver->get());
    ASSERT_NE(thermal, nullptr);
    EXPECT_EQ(thermal->trace_text(), "");
    EXPECT_EQ(bench.simulator.commands().size(), probes + 1);  // one ESC T, nothing else
    // place is remade on each open, so this counts one connection that served both the probe and
    // the thermal driver.
    if (GetParam() == Transport::Tcp) {
      EXPECT_EQ(place->connects, 1);
    }
  }
}

// The posnet driver is built without sending anything, so the simulator logs no command at all.
TEST_P(ElzabProbe, ThePosnetModelGetsItsDriverWithoutAProbe) {
  auto driver = open(system_clock(), "posnet");
  ASSERT_TRUE(driver.ok()) << driver.error();
  ASSERT_NE(dynamic_cast<PosnetPrinter*>(driver->get()), nullptr);
  EXPECT_EQ((*driver)->trace_text(), "");
  EXPECT_TRUE(bench.simulator.commands().empty());
}

// Every probe test runs once per transport; transport_name gives the suffixes pty and tcp.
INSTANTIATE_TEST_SUITE_P(Links, ElzabProbe, testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

// A link whose write fails: the probe gives up at once and the Thermal driver takes the link.
class BrokenLink final : public PrinterLink {
 public:
  BrokenLink() : PrinterLink(system_clock()) {}
  LinkWrite write(std::string_view) override { return fail("Blad zapisu do drukarki: EIO"); }
  // Counted so the test can see that drain_input ran exactly once before the probe gave up.
  void drain_input() override { ++drains; }
  // Reports zero bytes read: nothing ever arrives on this link.
  Result<size_t> read_chunk(char*, size_t) override { return size_t{0}; }
  int drains = 0;
};

TEST(ElzabProbeOnALink, AWriteErrorGivesTheThermalDriverWithAnEmptyTrace) {
  auto link = std::make_unique<BrokenLink>();
  // The raw pointer is taken before ownership moves into the driver and stays usable only while
  // the driver lives.
  BrokenLink* raw = link.get();
  auto driver = probe_elzab_protocol(std::move(link));
  ASSERT_NE(dynamic_cast<ElzabThermalPrinter*>(driver.get()), nullptr);
  EXPECT_EQ(driver->trace_text(), "");
  EXPECT_EQ(raw->drains, 1);
}

}  // namespace
}  // namespace velmora::fiscal
