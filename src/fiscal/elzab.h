#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/elzab_status.h"
#include "fiscal/fiscal_printer.h"
#include "fiscal/printer_link.h"
#include "fiscal/traced_link.h"

namespace velmora::fiscal {

// How long the printer may take to acknowledge a command, and then to send its answer.
inline constexpr std::chrono::seconds kElzabAckLimit{10};
inline constexpr std::chrono::seconds kElzabAnswerLimit{3};
// Lines and the total may be acknowledged one by one: their answers are awaited until the line
// has been quiet for this many reads.
inline constexpr int kElzabLineAckQuietReads = 2;

// Logs "> " with the bytes in hexadecimal, then writes them. Error: the write's text.
LinkWrite elzab_esc_send(TracedLink& link, std::string_view bytes);

// Reads the one-byte acknowledgement within `limit` and logs it with "< ". Only ACK (06) is
// success; NAK (15) and any other byte are refused with their texts. Nothing received gives
// "Drukarka nie odpowiada." and no log line.
Result<void> elzab_esc_read_reply(TracedLink& link, std::chrono::milliseconds limit);

// Logs a received acknowledgement byte with "< " and judges it as elzab_esc_read_reply does.
Result<void> elzab_esc_take_reply(TracedLink& link, std::string_view reply);

// A query: stale input discarded, ESC and the command sent, acknowledged, then `count` bytes of
// answer. Error: any step's text, or "Za krotka odpowiedz drukarki: {}" for a short answer.
Result<std::string> elzab_esc_query(TracedLink& link, uint8_t command, size_t count);

// Status T, then status U.
Result<ElzabStatus> elzab_esc_read_status(TracedLink& link);

// The driver of Elzab printers set to their native ELZAB protocol. It prints cash receipts only,
// checks the printer's status and reads its VAT rates before every receipt, and validates every
// line before the receipt is begun, so a refused receipt leaves nothing open in the printer.
// It gives no receipt number.
class ElzabPrinter final : public FiscalPrinter {
 public:
  explicit ElzabPrinter(std::unique_ptr<PrinterLink> link);
  // On the link of the protocol probe that chose this driver; its log keeps the probe's lines.
  explicit ElzabPrinter(TracedLink link);

  PrintResult print_receipt(const Payload& payload, const std::string& cashier,
                            bool print_buyer) override;
  Result<std::string> check_status() override;
  // The protocol gives no receipt number: always nothing, without asking the printer.
  Result<std::optional<std::string>> last_receipt_number() override;
  void cancel_open_receipt() override;
  std::string trace_text() const override;

 private:
  // The receipt's line frames and total, ready to send.
  struct Prepared {
    std::vector<std::string> lines;
    uint32_t total = 0;
  };

  // Status, VAT rates and every line, checked before anything begins a receipt.
  Result<Prepared> prepare(const Payload& payload);
  // Begin, lines and total; a failure stops there, with nothing cancelled.
  Result<void> send(const Prepared& receipt);
  // The end of the receipt. Once it went out, a lost acknowledgement leaves the outcome unknown:
  // the protocol has no receipt number to tell.
  PrintResult end_receipt();
  // Sends one command and awaits its acknowledgement.
  Result<void> command(std::string_view bytes);

  TracedLink link_;
};

}  // namespace velmora::fiscal
