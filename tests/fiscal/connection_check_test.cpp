/*
 * Tests the printer connection check against simulated printers reached over a pseudo-terminal or
 * TCP. A successful check may change only the status trace; it must send exactly one status event,
 * record printer activity, and leave the saved settings file byte for byte as the fixture wrote
 * it. PrinterPlace builds the form and the LinkPlatform that the check runs on. Refusals are
 * tested in the order the check applies them: update in progress, printer held elsewhere, no
 * model, unreachable host, then a silent printer.
 */
#include "fiscal/connection_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/command.h"
#include "common/files.h"
#include "fiscal/commands.h"
#include "fiscal/elzab_errors.h"
#include "fiscal/fiscal_status.h"
#include "fiscal/worker_state.h"
#include "printer_claim_fixture.h"
#include "printer_test_bench.h"
#include "support/elzab_simulator.h"
#include "support/elzab_thermal_simulator.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/posnet_simulator.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

// One printer on a pty listed as a USB port of its make, or on 127.0.0.1 behind a private
// address that the resolver gives; a network place without a simulator refuses connections.
class PrinterPlace {
 public:
  PrinterPlace(Transport transport, test_support::Simulator simulator, const std::string& model,
               Clock& clock)
      : clock_(clock) {
    config.model = model;
    if (transport == Transport::Pty) {
      pty_ = std::make_unique<test_support::PtyPrinter>(std::move(simulator));
      UsbDescriptor usb;
      // Any model other than posnet is listed with the ELZAB manufacturer, so the thermal and
      // elzab cases share one listing.
      usb.manufacturer = model == "posnet" ? "POSNET" : "ELZAB";
      ports_.ports.push_back({pty_->path(), PortKind::Usb, usb});
      config.port = pty_->path();
    } else {
      // An empty simulator starts no TcpPrinter, which makes this place refuse every connection.
      if (simulator) tcp_ = std::make_unique<test_support::TcpPrinter>(std::move(simulator));
      config.connection = "network";
      // The form names a private address, which the resolver below returns as is; the connector
      // ignores it and dials the TcpPrinter's loopback port.
      config.host = "10.0.0.5";
      config.tcp_port = 6001;
    }
  }

  LinkPlatform platform() {
    return LinkPlatform{
        ports_,
        [](const std::string&, uint16_t port) -> Result<std::vector<SocketAddress>> {
          return std::vector{*SocketAddress::parse_ipv4("10.0.0.5", port)};
        },
        [this](const SocketAddress&,
               std::chrono::milliseconds) -> Result<std::unique_ptr<PrinterLink>> {
          // The unreachable-host refusal depends on this branch, taken when no simulator was
          // given.
          if (!tcp_) return fail("Connection refused");
          // The place's clock is passed on, so a ManualClock given to the place also governs the
          // connection's timing.
          return connect_printer_tcp(SocketAddress::ipv4(0x7F000001, tcp_->port()),
                                     std::chrono::seconds(2), clock_);
        },
        clock_};
  }

  // Public so tests can edit the form, as the port swap and the model "none" cases do.
  FiscalConfig config;

 private:
  class ListedPorts : public PortLister {
   public:
    std::vector<SerialPortInfo> ports;
    // Returns exactly the ports set here with no system scan, so the check can find only the pty.
    Result<std::vector<SerialPortInfo>> list() const override { return ports; }
  };

  // Held by reference: the clock must outlive the place and every platform it hands out.
  Clock& clock_;
  ListedPorts ports_;
  std::unique_ptr<test_support::PtyPrinter> pty_;
  std::unique_ptr<test_support::TcpPrinter> tcp_;
};

class PrinterCheck : public testing::Test {
 protected:
  PrinterCheck() {
    // Saved settings that differ from every form below: the test must leave them alone.
    FiscalConfig saved;
    saved.model = "posnet";
    saved.port = "/dev/ttyUSB0";
    EXPECT_TRUE(save_fiscal_config(app, saved).ok());
    // Keeps the exact file bytes so each test can assert that the check never rewrote the saved
    // settings.
    saved_text = read_file(*fiscal_config_path(app)).bytes;
    // The last print time lives in printer_state rather than in the fixture, so it is cleared
    // here; otherwise an earlier test could make activity look recorded.
    forget_activity();
  }

  static void forget_activity() {
    printer_state().last_print_time.with([](auto& last) { last.reset(); });
  }
  static bool activity_recorded() { return printer_state().last_print_time.copy().has_value(); }
  // Keeps only fiscal status events from the fake app's log; other event names are ignored.
  std::vector<test_support::FakeApp::Event> status_events() const {
    std::vector<test_support::FakeApp::Event> out;
    for (auto& event : app.events()) {
      if (event.name == kFiscalStatusEvent) out.push_back(event);
    }
    return out;
  }

  test_support::TempDir dir;
  test_support::FakeApp app{dir.path()};
  std::string saved_text;
};

class PrinterCheckOnEachPrinter : public PrinterCheck,
                                  public testing::WithParamInterface<Transport> {};

// For each make, a working check answers with the driver's text, changes only last_trace, emits
// one status event holding the serialized new status, records activity and keeps the settings
// file; the empty journals afterwards show that no receipt was printed.
TEST_P(PrinterCheckOnEachPrinter, AnswersAndStoresTheTraceAsTheOnlyChange) {
  test_support::PosnetSimulator posnet;
  posnet.set_device_name("Thermal HD");
  test_support::ElzabThermalSimulator thermal;
  test_support::ElzabSimulator elzab;
  struct Case {
    const char* name;
    test_support::Simulator serve;
    std::string model;
    std::string answer_start;
  } cases[] = {
      {"posnet", posnet.serve(), "posnet", "Odpowiada: Thermal HD"},
      // Silent to the ELZAB probe: the Thermal driver.
      {"thermal", thermal.serve(), "elzab", "Drukarka odpowiada."},
      {"elzab", elzab.serve(), "elzab", std::string(elzab_text::kStatusReady)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterPlace place(GetParam(), std::move(c.serve), c.model, system_clock());
    // Cleared per case, because the previous case already recorded activity.
    forget_activity();
    const FiscalStatus before = fiscal_status_cell().snapshot();
    const size_t events_before = status_events().size();

    auto answer = check_printer_connection(app, place.config, place.platform());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->starts_with(c.answer_start)) << *answer;

    const FiscalStatus after = fiscal_status_cell().snapshot();
    // The trace must begin with a sent request and contain at least one received line.
    EXPECT_TRUE(after.last_trace.starts_with("> ")) << after.last_trace;
    EXPECT_NE(after.last_trace.find("\n< "), std::string::npos) << after.last_trace;
    // Copying the old status and overwriting only last_trace makes the comparison fail if any
    // other field changed.
    FiscalStatus expected = before;
    expected.last_trace = after.last_trace;
    EXPECT_EQ(after, expected);
    auto events = status_events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().payload, serialize_fiscal_status(after));
    EXPECT_TRUE(activity_recorded());
    EXPECT_EQ(read_file(*fiscal_config_path(app)).bytes, saved_text);
  }
  EXPECT_TRUE(posnet.journal().empty());
  EXPECT_TRUE(elzab.journal().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, PrinterCheckOnEachPrinter,
                         testing::Values(Transport::Pty, Transport::Tcp), transport_name);

TEST_F(PrinterCheck, APrinterFoundOnAnotherPortIsUsedButNotRemembered) {
  test_support::ElzabSimulator elzab;
  PrinterPlace place(Transport::Pty, elzab.serve(), "elzab", system_clock());
  place.config.port = "/dev/ttyUSB9";  // gone; the only Elzab is on the pty now
  // The check must find the Elzab on the listed USB pty even though the saved port is gone, and
  // still leave the settings file unchanged.
  auto answer = check_printer_connection(app, place.config, place.platform());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, elzab_text::kStatusReady);
  EXPECT_EQ(read_file(*fiscal_config_path(app)).bytes, saved_text);
}

// Each refusal in the order the checks run: every case also breaks all the later checks.
TEST_F(PrinterCheck, RefusesInOrderAndRecordsActivityOnlyPastTheBusyCheck) {
  test_support::ManualClock clock;  // the 500 ms between connect passes pass at once
  test_support::PosnetSimulator silent;
  silent.inject({test_support::PosnetSimulator::FaultKind::Silence, "sdev"});
  // No simulator: a TCP place whose connections are refused.
  PrinterPlace unreachable(Transport::Tcp, {}, "posnet", clock);
  FiscalConfig none = unreachable.config;
  none.model = "none";

  {
    // With both an update and another holder active, the update message is expected, so the update
    // check runs first; neither refusal records activity.
    UpdateInstalling installing;
    PrinterHeldElsewhere busy;
    auto refused = check_printer_connection(app, none, unreachable.platform());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Trwa aktualizacja vevudizizua. Spróbuj za chwilę.");
    EXPECT_FALSE(activity_recorded());
  }
  {
    PrinterHeldElsewhere busy;
    auto refused = check_printer_connection(app, none, unreachable.platform());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Drukarka zajęta, spróbuj za chwilę.");
    EXPECT_FALSE(activity_recorded());
  }
  // Snapshot taken after the busy refusals, to show that the model and reachability refusals leave
  // the status untouched.
  const FiscalStatus status = fiscal_status_cell().snapshot();
  const std::pair<FiscalConfig, std::string> failures[] = {
      {none, "Wybierz model drukarki."},
      {unreachable.config,
       "Drukarka pod adresem 10.0.0.5 nie odpowiada. Sprawdź, czy jest włączona i podłączona do "
       "sieci, a w jej menu, czy nadal ma ten adres."},
  };
  for (const auto& [config, text] : failures) {
    // Reset per case so that each of these refusals, which run past the busy check, must record
    // activity on its own.
    forget_activity();
    auto refused = check_printer_connection(app, config, unreachable.platform());
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error(), text);
    EXPECT_TRUE(activity_recorded()) << text;
  }
  // No driver was opened: the trace and the rest of the status stay, and no event was sent.
  EXPECT_EQ(fiscal_status_cell().snapshot(), status);
  EXPECT_TRUE(status_events().empty());
  // The lock must be free after all refusals; unlocking it again leaves it free for later tests.
  EXPECT_TRUE(printer_lock().try_lock());
  printer_lock().unlock();

  // A printer that stays silent: the driver's text, and the trace shows the unanswered request.
  test_support::ManualClock stepped;
  // The clock is set to step by three seconds, so the wait for the silent printer's answer ends
  // without real delay.
  stepped.set_step(std::chrono::seconds(3));
  PrinterPlace mute(Transport::Tcp, silent.serve(), "posnet", stepped);
  forget_activity();
  auto silence = check_printer_connection(app, mute.config, mute.platform());
  ASSERT_FALSE(silence.ok());
  EXPECT_EQ(silence.error(), "Drukarka nie odpowiada.");
  const std::string trace = fiscal_status_cell().snapshot().last_trace;
  EXPECT_TRUE(trace.starts_with("> ")) << trace;
  // The trace names the request the printer left unanswered.
  EXPECT_NE(trace.find("sdev"), std::string::npos) << trace;
  // Exactly one event: opening a driver publishes the trace even when the printer never answers.
  EXPECT_EQ(status_events().size(), 1u);
  EXPECT_TRUE(activity_recorded());
  EXPECT_EQ(read_file(*fiscal_config_path(app)).bytes, saved_text);
}

TEST_F(PrinterCheck, TheCommandValidatesTheFormBeforeTouchingThePrinter) {
  // Port 0 lies outside 1 to 65535, so the command refuses the form before any check runs and
  // records no activity.
  Json network = fiscal_config_to_json(FiscalConfig{
      .model = "posnet", .connection = "network", .host = "192.168.1.50", .tcp_port = 0});
  auto refused = fiscal_test_print(app, network);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Podaj port TCP drukarki (liczba od 1 do 65535) z jej menu.");
  EXPECT_FALSE(activity_recorded());

  // Model "none" is valid; the printer test then asks for a model.
  auto none = fiscal_test_print(app, Json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Wybierz model drukarki.");

  // A model that is not a string is thrown as an ArgError rather than returned as a failure.
  EXPECT_THROW((void)fiscal_test_print(app, Json{{"model", 5}}), ArgError);
  // None of the three calls reached a driver, so no status event was sent and the file is
  // unchanged.
  EXPECT_TRUE(status_events().empty());
  EXPECT_EQ(read_file(*fiscal_config_path(app)).bytes, saved_text);
}

}  // namespace
}  // namespace velmora::fiscal
