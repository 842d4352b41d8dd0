#pragma once

#include <chrono>
#include <memory>

#include "common/clock.h"
#include "common/result.h"
#include "fiscal/printer_link.h"
#include "fiscal/socket_address.h"

namespace velmora::fiscal {

// The send time-out of a TCP printer link (reads wait kLinkReadWait).
inline constexpr std::chrono::seconds kTcpSendTimeout{5};

// Connects to one address within `timeout` (zero is refused) and answers a TCP link with
// no-delay on. Writes never raise SIGPIPE. The error is the system's own text.
Result<std::unique_ptr<PrinterLink>> connect_printer_tcp(const SocketAddress& address,
                                                         std::chrono::milliseconds timeout,
                                                         const Clock& clock = system_clock());

}  // namespace velmora::fiscal
