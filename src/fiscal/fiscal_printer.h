#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "fiscal/job.h"

namespace velmora::fiscal {

// What a printed receipt gives. A missing number never makes a printed receipt a failure.
struct PrintOutcome {
  std::optional<std::string> fiscal_number;
};

// The end of one print: a printed receipt, or an error of one of two kinds. Refused: the
// printer said no, or nothing reached the end of the receipt, so nothing was printed and the job
// may be printed again. Unknown: the end of the receipt went to the printer and no answer told
// how it ended, so the receipt may be printed and only someone at the printer can tell; the
// error is then the link's or the printer's own text.
class [[nodiscard]] PrintResult : public Result<PrintOutcome> {
 public:
  using Result<PrintOutcome>::Result;

  static PrintResult unknown(Error cause) {
    PrintResult result(std::move(cause));
    result.unknown_ = true;
    return result;
  }
  bool outcome_unknown() const { return !ok() && unknown_; }

 private:
  bool unknown_ = false;
};

// A fiscal printer driver. It owns its link (released with the driver) and keeps the exchange
// log of its last operation: print_receipt and check_status empty it first.
class FiscalPrinter {
 public:
  virtual ~FiscalPrinter() = default;

  virtual PrintResult print_receipt(const Payload& payload, const std::string& cashier,
                                    bool print_buyer) = 0;
  // A short Polish sentence saying that the printer answers.
  virtual Result<std::string> check_status() = 0;
  // The number of the last receipt the printer closed, read from the printer itself, where
  // its protocol can tell (the same text print_receipt reports as the fiscal number);
  // nothing when the protocol cannot tell. Used after a restart to learn whether a receipt
  // whose outcome was never recorded was printed.
  virtual Result<std::optional<std::string>> last_receipt_number() = 0;
  // Cancels a receipt that a print cut short by a stop of the program may have left open in the
  // printer, unless last_receipt_number has shown it printed; left open, it makes the printer
  // refuse every later receipt. Cancelling never touches a closed receipt, so the outcome does
  // not matter; a protocol without a cancel command does nothing, and the receipt waits for
  // someone at the printer.
  virtual void cancel_open_receipt() = 0;
  // The exchange log of the last operation, one line per frame, joined by line feeds.
  virtual std::string trace_text() const = 0;
};

}  // namespace velmora::fiscal
