#include <libudev.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "fiscal/serial_ports.h"

namespace velmora::fiscal {
namespace {

template <class T, T* (*Release)(T*)>
struct Unref {
  void operator()(T* p) const { Release(p); }
};
using UdevPtr = std::unique_ptr<udev, Unref<udev, udev_unref>>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, Unref<udev_enumerate, udev_enumerate_unref>>;
using DevicePtr = std::unique_ptr<udev_device, Unref<udev_device, udev_device_unref>>;

std::optional<std::string> attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

uint16_t hex_attribute(udev_device* device, const char* name) {
  auto text = attribute(device, name);
  return text ? static_cast<uint16_t>(std::strtoul(text->c_str(), nullptr, 16)) : 0;
}

bool equals(const char* text, std::string_view expected) { return text && expected == text; }

// The kernel keeps placeholder 8250 ports (ttyS4..) with no hardware behind them; a real UART
// hangs off its PNP, ACPI or PCI device instead of the serial8250 platform device.
bool is_placeholder(udev_device* parent) {
  return equals(udev_device_get_sysname(parent), "serial8250");
}

std::optional<SerialPortInfo> describe(udev_device* device) {
  const char* node = udev_device_get_devnode(device);
  udev_device* parent = udev_device_get_parent(device);
  // Virtual consoles, /dev/tty and /dev/ptmx have no device behind them.
  if (!node || !parent || is_placeholder(parent)) return std::nullopt;
  SerialPortInfo port;
  port.name = node;
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
    port.kind = PortKind::Usb;
    port.usb = UsbDescriptor{hex_attribute(usb, "idVendor"), hex_attribute(usb, "idProduct"),
                             attribute(usb, "serial"), attribute(usb, "manufacturer"),
                             attribute(usb, "product")};
  } else if (std::string_view(udev_device_get_sysname(device)).starts_with("rfcomm")) {
    port.kind = PortKind::Bluetooth;
  } else if (udev_device_get_parent_with_subsystem_devtype(device, "pci", nullptr)) {
    port.kind = PortKind::Pci;
  }
  return port;
}

class UdevPortLister final : public PortLister {
 public:
  Result<std::vector<SerialPortInfo>> list() const override {
    UdevPtr context(udev_new());
    if (!context) return fail("udev_new");
    EnumeratePtr scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0) {
      return fail("udev_enumerate");
    }
    std::vector<SerialPortInfo> ports;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
      DevicePtr device(
          udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
      if (!device) continue;
      if (auto port = describe(device.get())) ports.push_back(std::move(*port));
    }
    return ports;
  }
};

}  // namespace

const PortLister& system_port_lister() {
  static const UdevPortLister lister;
  return lister;
}

}  // namespace velmora::fiscal
