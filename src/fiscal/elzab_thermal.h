#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fiscal/fiscal_printer.h"
#include "fiscal/printer_link.h"
#include "fiscal/traced_link.h"

namespace velmora::fiscal {

// Sends one command and its error query; answers the error number the printer reports for the
// command, or the failure's text when no readable answer came. Logs "> " with both frames sent
// and "< " with the answer, when one came.
Result<uint32_t> elzab_thermal_exchange_number(TracedLink& link, std::string_view payload);

// The second half of the above: the error query for the command just sent, and its answer.
Result<uint32_t> elzab_thermal_error_query(TracedLink& link);

// As above; succeeds when the printer reports error 0, else gives the failure's text.
Result<void> elzab_thermal_exchange(TracedLink& link, std::string_view payload);

// Cancels the open receipt; the outcome does not matter, the exchange stays in the log.
void elzab_thermal_cancel(TracedLink& link);

// The last receipt's number: nothing when the answer holds none; an error when no answer came.
Result<std::optional<std::string>> elzab_thermal_read_last_receipt(TracedLink& link);

// The last receipt's number, or nothing when it cannot be read. Never fails.
std::optional<std::string> elzab_thermal_last_receipt(TracedLink& link);

// The driver of Elzab printers set to their Thermal protocol.
class ElzabThermalPrinter final : public FiscalPrinter {
 public:
  explicit ElzabThermalPrinter(std::unique_ptr<PrinterLink> link);
  // On a link that has already been used (the protocol probe); its log is emptied.
  explicit ElzabThermalPrinter(TracedLink link);

  PrintResult print_receipt(const Payload& payload, const std::string& cashier,
                            bool print_buyer) override;
  Result<std::string> check_status() override;
  Result<std::optional<std::string>> last_receipt_number() override;
  void cancel_open_receipt() override;
  std::string trace_text() const override;

 private:
  Result<void> exchange(std::string_view payload);
  // The closing command for the receipt's one payment, or why it cannot be printed here.
  Result<std::string> closing_payload(const Payload& payload, const std::string& cashier);
  // Sends the closing. When its answer is lost, the last receipt's number tells whether it was
  // printed: one that moved on from `before` is this receipt's, an unchanged one says that
  // nothing was printed; without two readings the outcome is unknown.
  PrintResult close(std::string_view closing, const Result<std::optional<std::string>>& before);

  TracedLink link_;
};

}  // namespace velmora::fiscal
