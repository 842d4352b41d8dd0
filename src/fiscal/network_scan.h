#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "fiscal/open_transport.h"

namespace velmora::fiscal {

namespace scan_text {
inline constexpr std::string_view kPrinterBusy = "Drukarka drukuje, spróbuj za chwilę.";
inline constexpr std::string_view kNoPort =
    "Wpisz port TCP odczytany z menu drukarki (2 USTAWIENIA > 1 PARAMETRY TRANSMISJI > 2 "
    "USTAWIENIA USŁUG > PORT TCP), potem szukaj.";
inline constexpr std::string_view kServicePort =
    "Na porcie {} pracują zwykle drukarki biurowe albo inne usługi, więc na nim nie szukamy. "
    "Sprawdź port w menu drukarki fiskalnej.";
inline constexpr std::string_view kNoLocalNetwork =
    "Ten komputer nie jest podłączony do sieci lokalnej, w której można szukać drukarki.";
inline constexpr std::string_view kFoundLabel = "Elzab, protokół ELZAB";
}  // namespace scan_text

// One printer that answered the probe. Field order is the JSON key order.
struct FoundPrinter {
  std::string host;  // dotted decimal
  uint16_t port = 0;
  std::string label;

  bool operator==(const FoundPrinter&) const = default;
};

// What a scan answers: the hits in ascending address order, and whether the time budget ended
// before every address was probed.
struct ScanResult {
  std::vector<FoundPrinter> found;
  bool partial = false;
};

Json scan_result_to_json(const ScanResult& result);

// One address of a network interface as the system lists it; entries without an IPv4 address
// (IPv6, link-layer) carry none.
struct InterfaceAddress {
  std::string name;
  bool running = false;
  bool loopback = false;  // the system's flag
  bool point_to_point = false;
  std::optional<uint32_t> ipv4;  // host byte order
  uint32_t netmask = 0;          // host byte order
};

// The system's interface addresses; empty when the system cannot give them.
std::vector<InterfaceAddress> system_interface_addresses();

// The addresses to probe (host byte order), in the order they are tried: every host of each
// private, non-virtual interface's network, narrowed to the /24 around the interface's own
// address, in the system's order, each once, and never an address of this computer.
std::vector<uint32_t> scan_targets(const std::vector<InterfaceAddress>& interfaces);

struct ScanLimits {
  // New probes start only within this time from the start of the probe phase.
  std::chrono::milliseconds budget{8000};
  std::chrono::milliseconds connect_timeout{300};
  // How long a connected host has to answer the probe, from the end of the send.
  std::chrono::milliseconds answer_wait{1000};
  size_t max_probes = 64;
};

// What a scan needs of the system; tests give fakes, so they never probe the host's networks.
struct ScanPlatform {
  std::function<std::vector<InterfaceAddress>()> interfaces;
  TcpConnector connect;
  const Clock& clock;
  ScanLimits limits;
};

ScanPlatform system_scan_platform();

// Searches the computer's private local networks for Elzab printers in the ELZAB protocol
// listening on `port` (the ESC T probe, acknowledged by 06). Holds printer_lock for the whole
// run. Errors: the update and busy refusals, then port 0, a service port, no network to search.
// Failures of single probes only mean no hit. Throws when a probe thread cannot be started,
// after the started ones have ended.
Result<ScanResult> scan_network_for_printers(uint16_t port);
Result<ScanResult> scan_network_for_printers(uint16_t port, const ScanPlatform& platform);

}  // namespace velmora::fiscal
