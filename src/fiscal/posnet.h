#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fiscal/fiscal_printer.h"
#include "fiscal/posnet_commands.h"
#include "fiscal/printer_link.h"

namespace velmora::fiscal {

// Sends one command and answers the reply's fields, or the failure's text. Logs "> " with the
// frame sent and "< " with what came back (or why nothing did).
Result<PosnetFields> posnet_exchange(PrinterLink& link, std::vector<std::string>& log,
                                     const PosnetCommand& command);

// Sends the transaction configuration for the cashier (and the NIP in the footer); sends
// nothing when there is neither.
Result<void> posnet_transaction_config(PrinterLink& link, std::vector<std::string>& log,
                                       const std::string& cashier,
                                       const std::optional<std::string>& nip);

// The driver of Posnet printers.
class PosnetPrinter final : public FiscalPrinter {
 public:
  explicit PosnetPrinter(std::unique_ptr<PrinterLink> link);

  Result<PrintOutcome> print_receipt(const Payload& payload, const std::string& cashier,
                                     bool print_buyer) override;
  Result<std::string> check_status() override;
  std::string trace_text() const override;
  Result<std::optional<std::string>> last_receipt_number() override {
    return std::optional<std::string>();
  }

 private:
  enum class LinesOutcome { Sent, NipRefused };

  Result<PosnetFields> exchange(const PosnetCommand& command);
  // The lines in order, with the NIP in the header right after the first when one is given.
  // A failed line cancels the receipt; a refused NIP leaves it open for the caller.
  Result<LinesOutcome> send_lines(const std::vector<Line>& lines,
                                  const std::optional<std::string>& header_nip);
  // Cancels the open receipt and answers the failure that made it necessary.
  Error cancel_after(Result<PosnetFields> failure);
  std::optional<std::string> read_receipt_number();

  std::vector<std::string> log_;
  std::unique_ptr<PrinterLink> link_;
};

}  // namespace velmora::fiscal
