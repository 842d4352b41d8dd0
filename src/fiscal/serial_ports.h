#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velmora::fiscal {

enum class PortKind { Usb, Pci, Bluetooth, Other };

// The USB descriptor of the device behind a port; each text may be absent.
struct UsbDescriptor {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

struct SerialPortInfo {
  std::string name;  // device path
  PortKind kind = PortKind::Other;
  std::optional<UsbDescriptor> usb;  // for USB ports
};

// The platform's listing of serial ports; opens no port.
class PortLister {
 public:
  virtual ~PortLister() = default;
  virtual Result<std::vector<SerialPortInfo>> list() const = 0;
};

// The system's serial ports as udev knows them.
const PortLister& system_port_lister();

// A fiscal printer recognised on a USB serial port.
struct DetectedPrinter {
  std::string port;
  std::string label;  // "Posnet", "Elzab", "Elzab Mera", ...
  std::string model;  // "posnet" or "elzab"

  bool operator==(const DetectedPrinter&) const = default;
};

// Drops each "/dev/tty.X" whose "/dev/cu.X" is listed too; keeps the order and everything else.
std::vector<std::string> dedupe_serial_ports(const std::vector<std::string>& names);

// The port names and the printers recognised among them, from one listing.
struct SerialPortScan {
  std::vector<std::string> ports;
  std::vector<DetectedPrinter> printers;
};

// Never fail: a listing that fails gives an empty list.
SerialPortScan scan_serial_ports(const PortLister& lister = system_port_lister());
std::vector<std::string> list_serial_ports(const PortLister& lister = system_port_lister());
std::vector<DetectedPrinter> detect_printers(const PortLister& lister = system_port_lister());

// What a USB descriptor says about the printer, if it is one.
std::optional<DetectedPrinter> recognise_printer(const SerialPortInfo& port);

// {"port", "model", "label"} in this order.
Json detected_printer_to_json(const DetectedPrinter& printer);

}  // namespace velmora::fiscal
