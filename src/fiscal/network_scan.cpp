#include "fiscal/network_scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/text.h"
#include "fiscal/commands.h"
#include "fiscal/elzab_commands.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/socket_address.h"
#include "fiscal/tcp_link.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {
namespace {

// Names of virtual and tunnel interfaces, compared after ASCII lower-casing: a printer is not
// found behind a VPN, a container bridge or a virtual machine's network.
constexpr std::string_view kVirtualPrefixes[] = {
    "utun", "tun",   "tap",     "wg",     "ppp",  "ipsec", "docker", "br-",
    "veth", "vmnet", "vboxnet", "bridge", "awdl", "llw",   "zt",     "virbr"};
constexpr std::string_view kVirtualWords[] = {"virtual",  "vpn",        "vethernet", "hyper-v",
                                              "vmware",   "virtualbox", "wireguard", "tailscale",
                                              "zerotier", "loopback"};

// The narrowest network searched has two hosts; a wider one than /24 is searched only in the
// /24 around the computer's own address.
constexpr int kNarrowestPrefix = 30;
constexpr int kWidestPrefix = 24;

bool is_private_ipv4(uint32_t address) {
  const uint32_t first = address >> 24, second = (address >> 16) & 0xFF;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

bool is_virtual_interface(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::string_view text = lower;
  return std::any_of(std::begin(kVirtualPrefixes), std::end(kVirtualPrefixes),
                     [&](std::string_view prefix) { return text.starts_with(prefix); }) ||
         std::any_of(std::begin(kVirtualWords), std::end(kVirtualWords),
                     [&](std::string_view word) { return text.find(word) != text.npos; });
}

// An address the computer has on a working, non-loopback, non-point-to-point interface. The
// loopback check takes both the system's flag and the address, as either may be missing.
bool is_usable(const InterfaceAddress& entry) {
  return entry.running && !entry.loopback && !entry.point_to_point && entry.ipv4 &&
         (*entry.ipv4 >> 24) != 127;
}

std::string dotted(uint32_t address) {
  return fill("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
              address & 0xFF);
}

// What the probe threads share: read-only targets and limits, two atomic counters and the hits.
struct ProbeRun {
  const std::vector<uint32_t>& targets;
  uint16_t port;
  const ScanPlatform& platform;
  Clock::Monotonic start;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex hits_mutex;
  std::vector<uint32_t> hits;
};

// Whether the host at `address` acknowledges ESC T within the answer wait. Any failure on the
// way only means no hit; dropping the link closes the connection.
bool answers_elzab_probe(const ScanPlatform& platform, uint32_t address, uint16_t port) {
  auto link = platform.connect(SocketAddress::ipv4(address, port), platform.limits.connect_timeout);
  if (!link) return false;
  if (!(*link)->write(elzab_esc_command(elzab_command::kStatusT))) return false;
  auto answer = (*link)->read_bytes(1, platform.limits.answer_wait);
  return answer && *answer == std::string(1, kElzabAck);
}

void probe_printer_hosts(ProbeRun& run) {
  for (;;) {
    if (run.platform.clock.monotonic() - run.start >= run.platform.limits.budget) return;
    const size_t index = run.next.fetch_add(1);
    if (index >= run.targets.size()) return;
    const uint32_t address = run.targets[index];
    if (answers_elzab_probe(run.platform, address, run.port)) {
      std::lock_guard lock(run.hits_mutex);
      run.hits.push_back(address);
    }
    run.done.fetch_add(1);
  }
}

ScanResult probe_targets(const std::vector<uint32_t>& targets, uint16_t port,
                         const ScanPlatform& platform) {
  ProbeRun run{targets, port, platform, platform.clock.monotonic()};
  std::vector<std::thread> probes;
  const size_t count = std::min(targets.size(), platform.limits.max_probes);
  probes.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) probes.emplace_back(probe_printer_hosts, std::ref(run));
  } catch (...) {
    // No new target is taken; the running probes end after their current one.
    run.next = targets.size();
    for (auto& probe : probes) probe.join();
    throw;
  }
  for (auto& probe : probes) probe.join();

  // Numeric order: 192.168.1.9 before 192.168.1.10. Every target is probed once, on one port.
  std::sort(run.hits.begin(), run.hits.end());
  ScanResult result;
  for (uint32_t hit : run.hits) {
    result.found.push_back({dotted(hit), port, std::string(scan_text::kFoundLabel)});
  }
  result.partial = run.done.load() < targets.size();
  return result;
}

}  // namespace

Json scan_result_to_json(const ScanResult& result) {
  Json found = Json::array();
  for (const auto& printer : result.found) {
    found.push_back({{"host", printer.host}, {"port", printer.port}, {"label", printer.label}});
  }
  return Json{{"found", std::move(found)}, {"partial", result.partial}};
}

std::vector<uint32_t> scan_targets(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<const InterfaceAddress*> kept;
  std::unordered_set<uint32_t> own;
  for (const auto& entry : interfaces) {
    if (!is_usable(entry)) continue;
    kept.push_back(&entry);
    own.insert(*entry.ipv4);
  }
  std::vector<uint32_t> targets;
  std::unordered_set<uint32_t> listed;
  for (const InterfaceAddress* entry : kept) {
    const uint32_t address = *entry->ipv4;
    if (!is_private_ipv4(address) || is_virtual_interface(entry->name)) continue;
    const int prefix = std::popcount(entry->netmask);
    if (prefix > kNarrowestPrefix) continue;
    const uint32_t mask = ~uint32_t{0} << (32 - std::max(prefix, kWidestPrefix));
    const uint32_t network = address & mask, broadcast = network | ~mask;
    for (uint32_t host = network + 1; host < broadcast; ++host) {
      if (!own.contains(host) && listed.insert(host).second) targets.push_back(host);
    }
  }
  return targets;
}

ScanPlatform system_scan_platform() {
  return ScanPlatform{system_interface_addresses,
                      [](const SocketAddress& address, std::chrono::milliseconds timeout) {
                        return connect_printer_tcp(address, timeout, system_clock());
                      },
                      system_clock(), ScanLimits{}};
}

Result<ScanResult> scan_network_for_printers(uint16_t port) {
  return scan_network_for_printers(port, system_scan_platform());
}

Result<ScanResult> scan_network_for_printers(uint16_t port, const ScanPlatform& platform) {
  // Held until the last probe has ended: no receipt is printed while the network is probed.
  auto printer = VV_TRY(claim_printer_for_settings(scan_text::kPrinterBusy));
  if (port == 0) return fail(std::string(scan_text::kNoPort));
  if (is_refused_service_port(port)) return fail(fill(scan_text::kServicePort, port));
  const std::vector<uint32_t> targets = scan_targets(platform.interfaces());
  if (targets.empty()) return fail(std::string(scan_text::kNoLocalNetwork));
  return probe_targets(targets, port, platform);
}

Answer fiscal_scan_network(App&, const Json& port) {
  auto result = VV_TRY(scan_network_for_printers(read_u16_arg(port)));
  return scan_result_to_json(result);
}

}  // namespace velmora::fiscal
