#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "common/app.h"
#include "common/result.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_printer.h"
#include "fiscal/open_transport.h"
#include "fiscal/printer_link.h"

namespace velmora::fiscal {

inline constexpr std::string_view kUnknownModelText = "Nieznany model drukarki: {}";

// How long an Elzab printer may take to acknowledge the protocol probe.
inline constexpr std::chrono::milliseconds kElzabProbeLimit{1500};

// The driver for the printer that the settings name, on a freshly opened link. Model "none"
// gives no driver (a null one: printing is switched off) and opens nothing. With `save_port`
// (the job poller), a port learnt by recognition is stored in fiscal.json. Errors: the link's
// text unchanged, or "Nieznany model drukarki: {}" (models compared exactly).
Result<std::unique_ptr<FiscalPrinter>> open_printer_driver(App& app, const FiscalConfig& config,
                                                           bool save_port);
Result<std::unique_ptr<FiscalPrinter>> open_printer_driver(App& app, const FiscalConfig& config,
                                                           bool save_port,
                                                           const LinkPlatform& platform);

// Tells an Elzab printer's two protocols apart on a fresh link: ESC T acknowledged gives the
// ELZAB driver, which keeps the probe's two trace lines; anything else (a write error, silence,
// NAK, any other byte) gives the Thermal driver on the same link, with an empty trace. Never
// fails.
std::unique_ptr<FiscalPrinter> probe_elzab_protocol(std::unique_ptr<PrinterLink> link);

}  // namespace velmora::fiscal
