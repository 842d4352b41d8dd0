/*
 * Turns one platform port listing into port names and the fiscal printers recognised among them.
 * scan_serial_ports drops each "/dev/tty." name that has a listed "/dev/cu." twin, then checks
 * only the names it kept with recognise_printer, so a printer is reported under one name only.
 * recognise_printer reads the lower-cased USB manufacturer and product texts and adds a model
 * word's label when the product names a known model.
 */
#include "fiscal/serial_ports.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/text.h"

namespace velmora::fiscal {
namespace {

constexpr std::string_view kTtyPrefix = "/dev/tty.";
constexpr std::string_view kCuPrefix = "/dev/cu.";
// The vendor id that Elzab's USB adapters report without naming the maker.
constexpr uint16_t kElzabAdapterVendor = 0x0483;

// The needle is matched against product text that went through ascii_lower, so needles are written
// in lower case; the label is appended to the maker's name.
struct ModelWord {
  std::string_view needle;
  std::string_view label;
};
// The first needle found in this order picks the label when a product text holds several.
constexpr std::array<ModelWord, 4> kElzabModels = {
    {{"mera", "Mera"}, {"omega", "Omega"}, {"sigma", "Sigma"}, {"k10", "K10"}}};

// The "/dev/cu." twin of a "/dev/tty." name, or nothing for any other name.
std::optional<std::string> cu_twin(std::string_view name) {
  // For example, "/dev/tty.usbserial1" gives "/dev/cu.usbserial1".
  if (name.size() <= 8 || !name.starts_with(kTtyPrefix)) return std::nullopt;
  return std::string(kCuPrefix) + std::string(name.substr(kTtyPrefix.size()));
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

std::vector<std::string> names_of(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const auto& port : ports) names.push_back(port.name);
  return names;
}

}  // namespace

std::vector<std::string> dedupe_serial_ports(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  kept.reserve(names.size());
  for (const auto& name : names) {
    auto twin = cu_twin(name);
    // Compares each name with the whole list, so ["/dev/tty.A", "/dev/cu.A", "/dev/tty.B"] keeps
    // ["/dev/cu.A", "/dev/tty.B"] in that order.
    if (twin && std::find(names.begin(), names.end(), *twin) != names.end()) continue;
    kept.push_back(name);
  }
  return kept;
}

std::optional<DetectedPrinter> recognise_printer(const SerialPortInfo& port) {
  // PCI, Bluetooth and other ports, and USB ports without a descriptor, are never recognised.
  if (port.kind != PortKind::Usb || !port.usb) return std::nullopt;
  const auto manufacturer = ascii_lower(port.usb->manufacturer.value_or(""));
  const auto product = ascii_lower(port.usb->product.value_or(""));
  // The first maker is tested before the second, so a descriptor naming both makers gets this
  // label.
  if (contains(manufacturer, "posnet") || contains(product, "posnet")) {
    return DetectedPrinter{port.name, "Posnet", "posnet"};
  }
  auto word = std::find_if(kElzabModels.begin(), kElzabModels.end(),
                           [&](const ModelWord& m) { return contains(product, m.needle); });
  bool has_word = word != kElzabModels.end();
  // For example, a product text holding "k10" gives the label "Elzab K10"; without a model word
  // the label is the maker's name alone.
  auto elzab = [&] {
    return DetectedPrinter{port.name, has_word ? fill("Elzab {}", word->label) : "Elzab", "elzab"};
  };
  if (contains(manufacturer, "elzab") || contains(product, "elzab")) return elzab();
  // The adapter's vendor id counts only together with a model word, because the descriptor names
  // no maker.
  if (port.usb->vendor_id == kElzabAdapterVendor && has_word) return elzab();
  return std::nullopt;
}

SerialPortScan scan_serial_ports(const PortLister& lister) {
  auto ports = lister.list();
  // A failed listing gives an empty scan, and the error is dropped.
  if (!ports) return {};
  SerialPortScan scan{dedupe_serial_ports(names_of(*ports)), {}};
  for (const auto& port : *ports) {
    // Skips the tty names that dedupe removed, so the twin of a kept name is not reported as a
    // second printer.
    if (std::find(scan.ports.begin(), scan.ports.end(), port.name) == scan.ports.end()) continue;
    if (auto printer = recognise_printer(port)) scan.printers.push_back(std::move(*printer));
  }
  return scan;
}

// Each of these two calls runs its own full listing.
std::vector<std::string> list_serial_ports(const PortLister& lister) {
  return scan_serial_ports(lister).ports;
}

std::vector<DetectedPrinter> detect_printers(const PortLister& lister) {
  return scan_serial_ports(lister).printers;
}

Json detected_printer_to_json(const DetectedPrinter& printer) {
  Json out = Json::object();
  out["port"] = printer.port;
  out["model"] = printer.model;
  out["label"] = printer.label;
  return out;
}

}  // namespace velmora::fiscal
