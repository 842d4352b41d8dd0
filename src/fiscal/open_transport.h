#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/printer_link.h"
#include "fiscal/serial_ports.h"
#include "fiscal/socket_address.h"

namespace velmora::fiscal {

namespace link_text {
inline constexpr std::string_view kResolverFailed = "Nie znam adresu {}: {}";
inline constexpr std::string_view kNoAddress = "Nie znam adresu {}.";
inline constexpr std::string_view kOutsideLocalNetwork =
    "Adres {} prowadzi poza siec lokalna. Drukarka musi miec adres prywatny, np. 192.168.1.50.";
// The search in the settings finds Elzab printers only; a Posnet shows its address in its menu.
inline constexpr std::string_view kNetworkElzabSilent =
    "Drukarka pod adresem {} nie odpowiada. Jeśli zmieniła adres, użyj „Wyszukaj w sieci” w "
    "ustawieniach.";
inline constexpr std::string_view kNetworkPosnetSilent =
    "Drukarka pod adresem {} nie odpowiada. Sprawdź, czy jest włączona i podłączona do sieci, a "
    "w jej menu, czy nadal ma ten adres.";
}  // namespace link_text

inline constexpr std::chrono::seconds kPrinterConnectTimeout{3};
inline constexpr std::chrono::milliseconds kBetweenConnectPasses{500};

// Host and port to socket addresses in the resolver's order, or the resolver's own text.
using Resolver =
    std::function<Result<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;
using TcpConnector = std::function<Result<std::unique_ptr<PrinterLink>>(
    const SocketAddress& address, std::chrono::milliseconds timeout)>;

// What opening a printer needs of the system; tests put fakes in its place.
struct LinkPlatform {
  const PortLister& ports;
  Resolver resolve;
  TcpConnector connect;
  Clock& clock;
};

LinkPlatform system_link_platform();

// The system resolver (getaddrinfo); numeric addresses resolve to themselves.
Result<std::vector<SocketAddress>> resolve_printer_host(const std::string& host, uint16_t port);

// The serial port to open: the configured one while it is listed, else the port of the only
// recognised printer of the configured model, else the configured one unchanged.
struct SerialPortChoice {
  std::string port;
  bool learnt = false;  // recognition found the printer on another port
};
SerialPortChoice choose_serial_port(const FiscalConfig& config,
                                    const std::vector<std::string>& ports,
                                    const std::vector<DetectedPrinter>& printers);

// Opens the link that the settings describe: TCP for connection "network", else a serial port.
// With `save_port` (the job poller), a port learnt by recognition is stored in fiscal.json.
// Errors are the link's ready texts.
Result<std::unique_ptr<PrinterLink>> open_printer_transport(App& app, const FiscalConfig& config,
                                                            bool save_port);
Result<std::unique_ptr<PrinterLink>> open_printer_transport(App& app, const FiscalConfig& config,
                                                            bool save_port,
                                                            const LinkPlatform& platform);

}  // namespace velmora::fiscal
