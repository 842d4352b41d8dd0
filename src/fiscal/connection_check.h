#pragma once

#include <string>
#include <string_view>

#include "common/app.h"
#include "common/result.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/open_transport.h"

namespace velmora::fiscal {

namespace check_text {
inline constexpr std::string_view kPrinterBusy = "Drukarka zajęta, spróbuj za chwilę.";
inline constexpr std::string_view kChooseModel = "Wybierz model drukarki.";
}  // namespace check_text

// The settings page's printer test on settings that are already valid: asks the printer they
// describe whether it is there (the driver's status check), printing nothing and never writing
// fiscal.json. Refused while an update install holds the printer back or while the printer is
// in use; past that it counts as printer activity. The exchange becomes the fiscal status's
// last_trace (one fiscal:status event, nothing else changed) whenever a driver was opened.
// Answers the driver's sentence, or its error text, the link's text or "Wybierz model
// drukarki.".
Result<std::string> check_printer_connection(App& app, const FiscalConfig& config);
Result<std::string> check_printer_connection(App& app, const FiscalConfig& config,
                                             const LinkPlatform& platform);

}  // namespace velmora::fiscal
