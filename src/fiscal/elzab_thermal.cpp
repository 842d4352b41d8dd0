#include "fiscal/elzab_thermal.h"

#include "common/text.h"
#include "fiscal/elzab_thermal_commands.h"
#include "fiscal/elzab_thermal_errors.h"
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
LinkWrite send_frame(TracedLink& link, std::string_view frame) {
  link.note("> " + elzab_thermal_frame_text(frame));
  return link.write(frame);
}

// Reads one answer frame and logs it.
Result<std::string> receive_frame(TracedLink& link) {
  auto received = link.read_until(kThermalFrameEnd);
  if (received) link.note("< " + elzab_thermal_frame_text(*received));
  return received;
}

}  // namespace

Result<uint32_t> elzab_thermal_exchange_number(TracedLink& link, std::string_view payload) {
  // What a repeated answer left behind must not pass for this command's answer.
  link.drain_input();
  VV_TRY(send_frame(link, elzab_thermal_frame(payload)));
  return elzab_thermal_error_query(link);
}

Result<uint32_t> elzab_thermal_error_query(TracedLink& link) {
  VV_TRY(send_frame(link, kThermalErrorQuery));
  auto answer = VV_TRY(receive_frame(link));
  return elzab_thermal_error_number(answer);
}

Result<void> elzab_thermal_exchange(TracedLink& link, std::string_view payload) {
  auto number = VV_TRY(elzab_thermal_exchange_number(link, payload));
  if (number != 0) return fail(elzab_thermal_error_text(number));
  return {};
}

void elzab_thermal_cancel(TracedLink& link) { (void)elzab_thermal_exchange(link, kThermalCancel); }

Result<std::optional<std::string>> elzab_thermal_read_last_receipt(TracedLink& link) {
  link.drain_input();
  VV_TRY(send_frame(link, elzab_thermal_frame(kThermalLastReceipt)));
  auto answer = VV_TRY(receive_frame(link));
  return elzab_thermal_receipt_number(answer);
}

std::optional<std::string> elzab_thermal_last_receipt(TracedLink& link) {
  auto number = elzab_thermal_read_last_receipt(link);
  return number ? *number : std::nullopt;
}

ElzabThermalPrinter::ElzabThermalPrinter(std::unique_ptr<PrinterLink> link)
    : link_(std::move(link), elzab_thermal_frame_text) {}

ElzabThermalPrinter::ElzabThermalPrinter(TracedLink link) : link_(std::move(link)) {
  link_.set_printable(elzab_thermal_frame_text);
  link_.start_operation();
}

Result<void> ElzabThermalPrinter::exchange(std::string_view payload) {
  return elzab_thermal_exchange(link_, payload);
}

Result<std::string> ElzabThermalPrinter::closing_payload(const Payload& payload,
                                                         const std::string& cashier) {
  if (payload.buyer_tax_id_required) return fail(std::string(kNipNotPrinted));
  auto parts = VV_TRY(check_payment_parts(payload));
  if (parts.size() > 1) return fail(std::string(kSeveralPayments));
  const std::string& method = parts.front().method;
  std::string code = elzab_thermal_cashier_code(cashier);
  if (method == "cash") return elzab_thermal_cash_close(code, payload.total_gross);
  if (method == "card") return elzab_thermal_card_close(code, payload.total_gross);
  return fail(fill(kPaymentNotPrinted, method));
}

// The print_buyer setting has no part here: this protocol prints no buyer's NIP.
PrintResult ElzabThermalPrinter::print_receipt(const Payload& payload, const std::string& cashier,
                                               bool) {
  link_.start_operation();
  if (auto started = exchange(kThermalStart); !started) return std::move(started).take_error();
  if (auto opened = exchange(kThermalOpen); !opened) return std::move(opened).take_error();

  // From here on a failure cancels the open receipt and ends with the failing step's text.
  for (size_t i = 0; i < payload.lines.size(); ++i) {
    if (auto line = exchange(elzab_thermal_line(i + 1, payload.lines[i])); !line) {
      elzab_thermal_cancel(link_);
      return std::move(line).take_error();
    }
  }
  auto closing = closing_payload(payload, cashier);
  if (!closing) {
    elzab_thermal_cancel(link_);
    return std::move(closing).take_error();
  }
  // The number before the closing, to tell a printed receipt when the closing's answer is lost.
  return close(*closing, elzab_thermal_read_last_receipt(link_));
}

PrintResult ElzabThermalPrinter::close(std::string_view closing,
                                       const Result<std::optional<std::string>>& before) {
  link_.drain_input();
  auto sent = send_frame(link_, elzab_thermal_frame(closing));
  // Nothing of the closing left: a plain failure. Some of it may have: as a lost answer.
  if (!sent && !sent.maybe_written()) {
    elzab_thermal_cancel(link_);
    return std::move(sent).take_error();
  }
  auto closed =
      sent ? elzab_thermal_error_query(link_) : Result<uint32_t>(std::move(sent).take_error());
  if (closed && *closed == 0) {
    // The receipt is printed: a number that cannot be read back does not undo that.
    return PrintOutcome{elzab_thermal_last_receipt(link_)};
  }
  if (closed) {
    elzab_thermal_cancel(link_);
    return fail(elzab_thermal_error_text(*closed));
  }
  auto after = elzab_thermal_read_last_receipt(link_);
  if (auto printed = printed_since(before, after)) return PrintOutcome{printed};
  // A cancel never touches a closed receipt: it only frees the printer for the next one.
  elzab_thermal_cancel(link_);
  if (none_printed_since(before, after)) return std::move(closed).take_error();
  return PrintResult::unknown(std::move(closed).take_error());
}

Result<std::string> ElzabThermalPrinter::check_status() {
  link_.start_operation();
  VV_TRY(exchange(kThermalStart));
  auto number = elzab_thermal_last_receipt(link_);
  if (!number) return std::string("Drukarka odpowiada.");
  return fill("Drukarka odpowiada. Ostatni paragon: {}.", *number);
}

Result<std::optional<std::string>> ElzabThermalPrinter::last_receipt_number() {
  link_.start_operation();
  return elzab_thermal_read_last_receipt(link_);
}

void ElzabThermalPrinter::cancel_open_receipt() {
  link_.start_operation();
  elzab_thermal_cancel(link_);
}

std::string ElzabThermalPrinter::trace_text() const { return link_.text(); }

}  // namespace velmora::fiscal
