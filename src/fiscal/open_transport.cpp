/*
 * Opens the link to the fiscal printer that the settings describe. A network printer's host is
 * resolved, refused unless every address it resolves to is private IPv4, then each address is
 * tried in two passes with a pause between them. A serial printer comes from one listing of the
 * system's ports: the configured port or the port of the single recognised printer of that model,
 * which can be stored back into the settings. All system access goes through LinkPlatform, so
 * fakes can replace it.
 */
#include "fiscal/open_transport.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "fiscal/serial_link.h"
#include "fiscal/tcp_link.h"

namespace velmora::fiscal {
namespace {

// Lets unique_ptr hand the getaddrinfo list back to freeaddrinfo on every return path.
struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Stores a learnt port by changing only `port` in the file as it is now. A failure is dropped:
// the printer is used all the same.
void remember_port(App& app, const std::string& port) {
  (void)change_fiscal_config(app, [&](FiscalConfig& current) { current.port = port; });
}

Result<std::unique_ptr<PrinterLink>> open_network(const FiscalConfig& config,
                                                  const LinkPlatform& platform) {
  const std::string& shown = config.host;
  // The resolver gets the trimmed host, while every error text shows the host as it was entered.
  auto addresses = platform.resolve(std::string(trim(config.host)), config.tcp_port);
  if (!addresses) return fail(fill(link_text::kResolverFailed, shown, addresses.error()));
  if (addresses->empty()) return fail(fill(link_text::kNoAddress, shown));
  // Checked as a whole before any connection, so a name that also leads outside is refused.
  bool all_private = std::all_of(addresses->begin(), addresses->end(),
                                 [](const SocketAddress& a) { return a.is_private_ipv4(); });
  if (!all_private) return fail(fill(link_text::kOutsideLocalNetwork, shown));
  // Each address gets kPrinterConnectTimeout per pass, and the second pass waits
  // kBetweenConnectPasses first. With two addresses that never answer, that makes four attempts,
  // then the "silent" text.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass > 0) platform.clock.sleep_for(kBetweenConnectPasses);
    for (const auto& address : *addresses) {
      auto link = platform.connect(address, kPrinterConnectTimeout);
      if (link) return link;
    }
  }
  // Only the "elzab" model gets the text that points to the network search, since that search
  // finds Elzab printers only.
  const bool searchable = config.model == "elzab";
  return fail(
      fill(searchable ? link_text::kNetworkElzabSilent : link_text::kNetworkPosnetSilent, shown));
}

}  // namespace

Result<std::vector<SocketAddress>> resolve_printer_host(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // EAI_SYSTEM puts the reason in errno; any other code has its own text from gai_strerror.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(rc));
  // The list is owned only after success, so it is freed on every later return.
  std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
  std::vector<SocketAddress> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // An entry whose address would not fit in the storage is skipped, so copy_n never writes past
    // it.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    // A byte copy keeps the family-specific layout (IPv4 or IPv6) exactly as the resolver gave it.
    std::copy_n(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen,
                reinterpret_cast<char*>(&address.storage));
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  return out;
}

LinkPlatform system_link_platform() {
  return LinkPlatform{system_port_lister(), resolve_printer_host,
                      [](const SocketAddress& address, std::chrono::milliseconds timeout) {
                        return connect_printer_tcp(address, timeout);
                      },
                      system_clock()};
}

SerialPortChoice choose_serial_port(const FiscalConfig& config,
                                    const std::vector<std::string>& ports,
                                    const std::vector<DetectedPrinter>& printers) {
  // A configured port that is still listed wins, even when a recognised printer sits on another
  // port.
  if (std::find(ports.begin(), ports.end(), config.port) != ports.end()) return {config.port};
  const DetectedPrinter* only = nullptr;
  for (const auto& printer : printers) {
    if (printer.model != config.model) continue;
    // With two printers of the model, say on COM3 and COM5, and the configured COM1 not listed,
    // COM1 is kept and nothing is learnt.
    if (only) return {config.port};  // several: none of them is the printer for sure
    only = &printer;
  }
  if (!only) return {config.port};
  // learnt stays false when the single printer is already on the configured port.
  return {only->port, only->port != config.port};
}

Result<std::unique_ptr<PrinterLink>> open_printer_transport(App& app, const FiscalConfig& config,
                                                            bool save_port) {
  return open_printer_transport(app, config, save_port, system_link_platform());
}

Result<std::unique_ptr<PrinterLink>> open_printer_transport(App& app, const FiscalConfig& config,
                                                            bool save_port,
                                                            const LinkPlatform& platform) {
  // Any connection value other than "network" is opened as a serial port.
  if (config.connection == "network") return open_network(config, platform);
  // One listing for both: walking the system's ports is the slow part of opening a printer.
  const auto scan = scan_serial_ports(platform.ports);
  auto choice = choose_serial_port(config, scan.ports, scan.printers);
  if (choice.learnt && save_port) remember_port(app, choice.port);
  return open_serial_link(choice.port, config.baud, platform.clock);
}

}  // namespace velmora::fiscal
