#include <dirent.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/serial_ports.h"

namespace velmora::fiscal {
namespace {

constexpr const char* kTtyClass = "/sys/class/tty";
constexpr std::string_view kUpToSys = "../../";
constexpr std::string_view kSys = "/sys/";
constexpr std::string_view kVirtualDevices = "devices/virtual/";

template <class T, T* (*Release)(T*)>
struct Unref {
  void operator()(T* p) const { Release(p); }
};
using UdevPtr = std::unique_ptr<udev, Unref<udev, udev_unref>>;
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

// The tty class as (syspath, name), sorted by syspath as udev's enumeration sorts it, without the
// virtual ttys (consoles, ptmx, ptys): they are most of the class and never a port, and letting
// udev build a device for each made listing the ports the slow part of opening a printer.
std::vector<std::string> tty_syspaths() {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kTtyClass), ::closedir);
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view link(target, static_cast<size_t>(n));
    // "../../devices/..." relative to /sys/class/tty.
    if (!link.starts_with(kUpToSys) || link.find(kVirtualDevices) != std::string_view::npos) {
      continue;
    }
    found.push_back(std::string(kSys) + std::string(link.substr(kUpToSys.size())));
  }
  std::sort(found.begin(), found.end());
  return found;
}

class UdevPortLister final : public PortLister {
 public:
  Result<std::vector<SerialPortInfo>> list() const override {
    UdevPtr context(udev_new());
    if (!context) return fail("udev_new");
    std::vector<SerialPortInfo> ports;
    for (const auto& syspath : tty_syspaths()) {
      DevicePtr device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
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
