#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fiscal/fiscal_printer.h"
#include "fiscal/posnet_commands.h"
#include "fiscal/printer_link.h"
#include "fiscal/traced_link.h"

namespace velmora::fiscal {

// Sends one command and answers its reply: a reply named after the command, or the printer's
// refusal ("ERR"). A reply named after another command is a late answer to an earlier one and
// is passed over. Logs "> " with the frame sent and "< " with what came back (or why nothing
// did). Error: the failure's text when no readable reply came.
Result<PosnetReply> posnet_exchange_reply(TracedLink& link, const PosnetCommand& command);

// The two halves of posnet_exchange_reply: the command logged and written, then its reply read.
LinkWrite posnet_send(TracedLink& link, const PosnetCommand& command);
Result<PosnetReply> posnet_read_reply(TracedLink& link, const PosnetCommand& command);

// As above, with a refusal turned into its error text: the reply's fields, or the failure.
Result<PosnetFields> posnet_exchange(TracedLink& link, const PosnetCommand& command);

// Sends the transaction configuration for the cashier (and the NIP in the footer); sends
// nothing when there is neither, unless the footer must be cleared of an earlier NIP.
Result<void> posnet_transaction_config(TracedLink& link, const std::string& cashier,
                                       const std::optional<std::string>& nip,
                                       bool clear_footer = false);

// The driver of Posnet printers.
class PosnetPrinter final : public FiscalPrinter {
 public:
  explicit PosnetPrinter(std::unique_ptr<PrinterLink> link);

  PrintResult print_receipt(const Payload& payload, const std::string& cashier,
                            bool print_buyer) override;
  Result<std::string> check_status() override;
  Result<std::optional<std::string>> last_receipt_number() override;
  void cancel_open_receipt() override;
  std::string trace_text() const override;

 private:
  enum class LinesOutcome { Sent, NipRefused };

  PrintResult print(const Payload& payload, const std::string& cashier, bool print_buyer);

  Result<PosnetFields> exchange(const PosnetCommand& command);
  // The lines in order, with the NIP in the header right after the first when one is given.
  // A failed line cancels the receipt; a refused NIP leaves it open for the caller.
  Result<LinesOutcome> send_lines(const std::vector<Line>& lines,
                                  const std::optional<std::string>& header_nip);
  // Closes the receipt. When the answer is lost, the printer's receipt number tells whether
  // it was printed: one that moved on from `before` is this receipt's, an unchanged one says
  // that nothing was printed; without two readings the outcome is unknown.
  PrintResult close(int64_t total_gross, const Result<std::optional<std::string>>& before);
  // Cancels the open receipt and answers the failure that made it necessary.
  Error cancel_after(Error failure);
  // The number of the last receipt from the counters; nothing when the reply holds none.
  Result<std::optional<std::string>> read_receipt_number();

  TracedLink link_;
  // The printer keeps its transaction configuration: once a receipt put the buyer's NIP into the
  // footer, every later receipt would print it until the configuration is sent again.
  bool footer_may_hold_nip_ = false;
};

}  // namespace velmora::fiscal
