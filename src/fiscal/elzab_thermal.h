#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/fiscal_printer.h"
#include "fiscal/printer_link.h"

namespace velmora::fiscal {

// Sends one command and its error query; succeeds when the printer reports error 0, else gives
// the failure's text. Logs "> " with both frames sent and "< " with the answer, when one came.
Result<void> elzab_thermal_exchange(PrinterLink& link, std::vector<std::string>& log,
                                    std::string_view payload);

// Cancels the open receipt; the outcome does not matter, the exchange stays in the log.
void elzab_thermal_cancel(PrinterLink& link, std::vector<std::string>& log);

// The last receipt's number, or nothing when it cannot be read. Never fails.
std::optional<std::string> elzab_thermal_last_receipt(PrinterLink& link,
                                                      std::vector<std::string>& log);

// The driver of Elzab printers set to their Thermal protocol.
class ElzabThermalPrinter final : public FiscalPrinter {
 public:
  explicit ElzabThermalPrinter(std::unique_ptr<PrinterLink> link);

  Result<PrintOutcome> print_receipt(const Payload& payload, const std::string& cashier,
                                     bool print_buyer) override;
  Result<std::string> check_status() override;
  std::string trace_text() const override;
  Result<std::optional<std::string>> last_receipt_number() override {
    return std::optional<std::string>();
  }

 private:
  Result<void> exchange(std::string_view payload);
  // The closing command for the receipt's one payment, or why it cannot be printed here.
  Result<std::string> closing_payload(const Payload& payload, const std::string& cashier);

  std::vector<std::string> log_;
  std::unique_ptr<PrinterLink> link_;
};

}  // namespace velmora::fiscal
