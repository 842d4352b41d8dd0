#include "fiscal/elzab_thermal.h"

#include "common/text.h"
#include "fiscal/elzab_thermal_commands.h"
#include "fiscal/elzab_thermal_protocol.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

constexpr std::string_view kNipNotPrinted =
    "Ta drukarka (protokol Thermal) nie drukuje NIP-u nabywcy. Wystaw fakture albo zwykly "
    "paragon.";
constexpr std::string_view kSeveralPayments =
    "Kilka form platnosci na jednym paragonie drukuje tylko Posnet.";
constexpr std::string_view kPaymentNotPrinted =
    "Ta drukarka (protokol THERMAL) drukuje tylko gotowke albo karte, a paragon ma forme {}.";

// Writes a frame and logs it first, so that the trace shows what was tried.
Result<void> send_frame(PrinterLink& link, std::vector<std::string>& log, std::string_view frame) {
  log.push_back("> " + elzab_thermal_frame_text(frame));
  return link.write(frame);
}

// Reads one answer frame and logs it.
Result<std::string> receive_frame(PrinterLink& link, std::vector<std::string>& log) {
  auto received = link.read_until(kThermalFrameEnd);
  if (received) log.push_back("< " + elzab_thermal_frame_text(*received));
  return received;
}

}  // namespace

Result<void> elzab_thermal_exchange(PrinterLink& link, std::vector<std::string>& log,
                                    std::string_view payload) {
  // What a late or repeated answer left behind must not pass for this command's answer.
  link.drain_input();
  if (auto sent = send_frame(link, log, elzab_thermal_frame(payload)); !sent) return sent;
  if (auto sent = send_frame(link, log, kThermalErrorQuery); !sent) return sent;
  auto answer = receive_frame(link, log);
  if (!answer) return std::move(answer).take_error();
  return elzab_thermal_read_answer(*answer);
}

void elzab_thermal_cancel(PrinterLink& link, std::vector<std::string>& log) {
  (void)elzab_thermal_exchange(link, log, kThermalCancel);
}

std::optional<std::string> elzab_thermal_last_receipt(PrinterLink& link,
                                                      std::vector<std::string>& log) {
  link.drain_input();
  if (!send_frame(link, log, elzab_thermal_frame(kThermalLastReceipt))) return std::nullopt;
  auto answer = receive_frame(link, log);
  if (!answer) return std::nullopt;
  return elzab_thermal_receipt_number(*answer);
}

ElzabThermalPrinter::ElzabThermalPrinter(std::unique_ptr<PrinterLink> link)
    : link_(std::move(link)) {}

Result<void> ElzabThermalPrinter::exchange(std::string_view payload) {
  return elzab_thermal_exchange(*link_, log_, payload);
}

Result<std::string> ElzabThermalPrinter::closing_payload(const Payload& payload,
                                                         const std::string& cashier) {
  if (payload.buyer_tax_id_required) return fail(std::string(kNipNotPrinted));
  auto parts = check_payment_parts(payload);
  if (!parts) return std::move(parts).take_error();
  if (parts->size() > 1) return fail(std::string(kSeveralPayments));
  const std::string& method = parts->front().method;
  std::string code = elzab_thermal_cashier_code(cashier);
  if (method == "cash") return elzab_thermal_cash_close(code, payload.total_gross);
  if (method == "card") return elzab_thermal_card_close(code, payload.total_gross);
  return fail(fill(kPaymentNotPrinted, method));
}

// The print_buyer setting has no part here: this protocol prints no buyer's NIP.
Result<PrintOutcome> ElzabThermalPrinter::print_receipt(const Payload& payload,
                                                        const std::string& cashier, bool) {
  log_.clear();
  if (auto started = exchange(kThermalStart); !started) return std::move(started).take_error();
  if (auto opened = exchange(kThermalOpen); !opened) return std::move(opened).take_error();

  // From here on a failure cancels the open receipt and ends with the failing step's text.
  auto cancel_after = [this](Error error) {
    elzab_thermal_cancel(*link_, log_);
    return error;
  };
  for (size_t i = 0; i < payload.lines.size(); ++i) {
    if (auto line = exchange(elzab_thermal_line(i + 1, payload.lines[i])); !line) {
      return cancel_after(std::move(line).take_error());
    }
  }
  auto closing = closing_payload(payload, cashier);
  if (!closing) return cancel_after(std::move(closing).take_error());
  if (auto closed = exchange(*closing); !closed)
    return cancel_after(std::move(closed).take_error());

  // The receipt is printed: a number that cannot be read back does not undo that.
  return PrintOutcome{elzab_thermal_last_receipt(*link_, log_)};
}

Result<std::string> ElzabThermalPrinter::check_status() {
  log_.clear();
  if (auto started = exchange(kThermalStart); !started) return std::move(started).take_error();
  auto number = elzab_thermal_last_receipt(*link_, log_);
  if (!number) return std::string("Drukarka odpowiada.");
  return fill("Drukarka odpowiada. Ostatni paragon: {}.", *number);
}

std::string ElzabThermalPrinter::trace_text() const { return printer_trace_text(log_); }

}  // namespace velmora::fiscal
