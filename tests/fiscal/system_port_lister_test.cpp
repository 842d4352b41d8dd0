// The system's port listing walks /sys/class/tty itself and asks udev only about devices that can
// be ports. It must list exactly what asking udev about every tty device lists.
#include <gtest/gtest.h>
#include <libudev.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/serial_ports.h"

namespace velmora::fiscal {
namespace {

// The ports as udev's own enumeration of the tty class gives them, with the same rule for what
// counts as a port: a device node with a device behind it that is no placeholder 8250 port.
std::vector<std::string> ports_by_udev_enumeration() {
  std::unique_ptr<udev, udev* (*)(udev*)> context(udev_new(), udev_unref);
  std::unique_ptr<udev_enumerate, udev_enumerate* (*)(udev_enumerate*)> scan(
      udev_enumerate_new(context.get()), udev_enumerate_unref);
  udev_enumerate_add_match_subsystem(scan.get(), "tty");
  udev_enumerate_scan_devices(scan.get());
  std::vector<std::string> names;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
    std::unique_ptr<udev_device, udev_device* (*)(udev_device*)> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
        udev_device_unref);
    if (!device) continue;
    const char* node = udev_device_get_devnode(device.get());
    udev_device* parent = udev_device_get_parent(device.get());
    if (!node || !parent) continue;
    const char* parent_name = udev_device_get_sysname(parent);
    if (parent_name && std::strcmp(parent_name, "serial8250") == 0) continue;
    names.emplace_back(node);
  }
  return names;
}

TEST(SystemPortLister, ListsWhatUdevEnumerationLists) {
  auto listed = system_port_lister().list();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& port : *listed) names.push_back(port.name);
  EXPECT_EQ(names, ports_by_udev_enumeration());
}

}  // namespace
}  // namespace velmora::fiscal
