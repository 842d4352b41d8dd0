/*
 * Tests port listing and printer recognition through PortLister, so each case feeds in either a
 * fixed list or a failed result. recognise_printer maps one port's USB descriptor to a port, label
 * and model name. list_serial_ports and detect_printers work on a whole listing, folding tty./cu.
 * twins into the cu. name and keeping the listing order. The last test runs the real system lister
 * and the app's fiscal_ports and fiscal_detect commands, and checks that they agree whatever
 * hardware is present.
 */
#include "fiscal/serial_ports.h"

#include <gtest/gtest.h>

#include "fiscal/commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

// Answers every list() call with the result it was built with, either a port list or a failure.
class FakePorts : public PortLister {
 public:
  explicit FakePorts(Result<std::vector<SerialPortInfo>> ports) : ports_(std::move(ports)) {}
  Result<std::vector<SerialPortInfo>> list() const override { return ports_; }

 private:
  Result<std::vector<SerialPortInfo>> ports_;
};

// A USB port with product id 0x2303 and serial "SN1"; only the vendor id, manufacturer and product
// vary between cases.
SerialPortInfo usb(std::string name, std::optional<std::string> manufacturer,
                   std::optional<std::string> product, uint16_t vendor = 0x067b) {
  return {std::move(name), PortKind::Usb,
          UsbDescriptor{vendor, 0x2303, "SN1", std::move(manufacturer), std::move(product)}};
}

SerialPortInfo plain(std::string name, PortKind kind = PortKind::Other) {
  return {std::move(name), kind, std::nullopt};
}

// The maker may come from the manufacturer text, the product text or the vendor id; the label adds
// a model word only when the product contains one. A model word in the manufacturer alone, a bare
// "Mera" from another maker, or no texts give nothing. Ports that are not USB are never
// recognised. A trailing space after "K10" still matches.
TEST(SerialPorts, RecognitionTable) {
  struct Case {
    SerialPortInfo port;
    std::optional<DetectedPrinter> expected;
  } cases[] = {
      {usb("/dev/ttyUSB0", "POSNET", "Thermal mera"),
       DetectedPrinter{"/dev/ttyUSB0", "Posnet", "posnet"}},
      {usb("/dev/ttyUSB0", std::nullopt, "Posnet Temo"),
       DetectedPrinter{"/dev/ttyUSB0", "Posnet", "posnet"}},
      {usb("/dev/ttyUSB0", "FTDI", "ELZAB Mera"),
       DetectedPrinter{"/dev/ttyUSB0", "Elzab Mera", "elzab"}},
      {usb("/dev/ttyUSB0", "Elzab S.A.", "Fiscal printer"),
       DetectedPrinter{"/dev/ttyUSB0", "Elzab", "elzab"}},
      {usb("/dev/ttyUSB0", "Elzab", "Omega Sigma"),
       DetectedPrinter{"/dev/ttyUSB0", "Elzab Omega", "elzab"}},
      {usb("/dev/ttyUSB0", "STMicro", "Omega", 0x0483),
       DetectedPrinter{"/dev/ttyUSB0", "Elzab Omega", "elzab"}},
      {usb("/dev/ttyACM0", std::nullopt, "K10 ", 0x0483),
       DetectedPrinter{"/dev/ttyACM0", "Elzab K10", "elzab"}},
      // The model word counts in the product text only.
      {usb("/dev/ttyUSB0", "Sigma", "Virtual COM", 0x0483), std::nullopt},
      {usb("/dev/ttyUSB0", "STMicro", "Virtual COM", 0x0483), std::nullopt},
      {usb("/dev/ttyUSB0", "Prolific", "Mera"), std::nullopt},
      {usb("/dev/ttyUSB0", std::nullopt, std::nullopt), std::nullopt},
      {plain("/dev/rfcomm0", PortKind::Bluetooth), std::nullopt},
      {plain("/dev/ttyS0", PortKind::Pci), std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed product text, or "-", tells failing rows apart.
    EXPECT_EQ(recognise_printer(c.port), c.expected)
        << c.port.usb.value_or(UsbDescriptor{}).product.value_or("-");
  }
}

// A tty. name whose cu. twin is listed is dropped, and a tty. name without a twin stays. Exact
// duplicates of other names are kept, and "/dev/tty." gives way to "/dev/cu." even with nothing
// after the dot.
TEST(SerialPorts, TwinNamesAreGivenOnceAsTheirCuName) {
  FakePorts ports({{
      usb("/dev/tty.usbserial-1", "POSNET", "Thermal"),
      usb("/dev/cu.usbserial-1", "POSNET", "Thermal"),
      plain("/dev/tty.Bluetooth", PortKind::Bluetooth),
      plain("/dev/ttyS0", PortKind::Pci),
      plain("/dev/ttyS0", PortKind::Pci),
      plain("/dev/tty.", PortKind::Other),
      plain("/dev/cu.", PortKind::Other),
  }});
  EXPECT_EQ(list_serial_ports(ports),
            (std::vector<std::string>{"/dev/cu.usbserial-1", "/dev/tty.Bluetooth", "/dev/ttyS0",
                                      "/dev/ttyS0", "/dev/cu."}));
  EXPECT_EQ(detect_printers(ports),
            (std::vector<DetectedPrinter>{{"/dev/cu.usbserial-1", "Posnet", "posnet"}}));
}

// Results follow the listing, not the name order: ttyUSB1 comes before ttyUSB0. In the JSON the
// fields run port, model, label.
TEST(SerialPorts, DetectionKeepsTheListingOrder) {
  FakePorts ports({{
      usb("/dev/ttyUSB1", "ELZAB", "Sigma"),
      plain("/dev/ttyS0", PortKind::Pci),
      usb("/dev/ttyUSB0", "POSNET", "Temo"),
  }});
  auto found = detect_printers(ports);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(to_compact(detected_printer_to_json(found[0])),
            R"({"port":"/dev/ttyUSB1","model":"elzab","label":"Elzab Sigma"})");
  EXPECT_EQ(found[1].port, "/dev/ttyUSB0");
}

// A failed listing turns into an empty list rather than an error.
TEST(SerialPorts, NoPortsOrAFailedListingGiveEmptyLists) {
  FakePorts none(std::vector<SerialPortInfo>{});
  FakePorts broken(Result<std::vector<SerialPortInfo>>(fail("udev_enumerate")));
  for (const PortLister* lister :
       {static_cast<const PortLister*>(&none), static_cast<const PortLister*>(&broken)}) {
    EXPECT_TRUE(list_serial_ports(*lister).empty());
    EXPECT_TRUE(detect_printers(*lister).empty());
  }
}

TEST(SerialPorts, SystemListingNamesDevicesAndRecognitionAgrees) {
  auto listed = system_port_lister().list();
  ASSERT_TRUE(listed.ok()) << listed.error();
  for (const auto& port : *listed) {
    // Every name lies under /dev/, and a USB descriptor is present exactly for USB ports.
    EXPECT_TRUE(port.name.starts_with("/dev/")) << port.name;
    EXPECT_EQ(port.usb.has_value(), port.kind == PortKind::Usb) << port.name;
  }
  // Whatever this machine has, the two answers agree with the listing.
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  Json names = fiscal_ports(app).value();
  Json printers = fiscal_detect(app).value();
  ASSERT_TRUE(names.is_array() && printers.is_array());
  for (const auto& printer : printers) {
    // Each detected printer's port must appear among the listed names.
    EXPECT_NE(std::find(names.begin(), names.end(), printer["port"]), names.end()) << printer;
  }
}

}  // namespace
}  // namespace velmora::fiscal
