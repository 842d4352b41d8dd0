#include "fiscal/elzab.h"

#include "common/text.h"
#include "fiscal/elzab_commands.h"
#include "fiscal/elzab_errors.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {

LinkWrite elzab_esc_send(TracedLink& link, std::string_view bytes) {
  link.note("> " + trace_hex_text(bytes));
  return link.write(bytes);
}

Result<void> elzab_esc_read_reply(TracedLink& link, std::chrono::milliseconds limit) {
  auto reply = VV_TRY(link.read_bytes(1, limit));
  return elzab_esc_take_reply(link, reply);
}

Result<void> elzab_esc_take_reply(TracedLink& link, std::string_view reply) {
  std::string hex = trace_hex_text(reply);
  link.note("< " + hex);
  if (reply.front() == kElzabAck) return {};
  if (reply.front() == kElzabNak) return fail(std::string(elzab_text::kNak));
  return fail(fill(elzab_text::kOddReply, hex));
}

Result<std::string> elzab_esc_query(TracedLink& link, uint8_t command, size_t count) {
  link.drain_input();
  VV_TRY(elzab_esc_send(link, elzab_esc_command(command)));
  VV_TRY(elzab_esc_read_reply(link, kElzabAckLimit));
  auto answer = link.read_bytes(count, kElzabAnswerLimit);
  if (!answer) return std::move(answer).take_error();
  std::string hex = trace_hex_text(*answer);
  link.note("< " + hex);
  if (answer->size() < count) return fail(fill(elzab_text::kShortReply, hex));
  return answer;
}

Result<ElzabStatus> elzab_esc_read_status(TracedLink& link) {
  auto t = VV_TRY(elzab_esc_query(link, elzab_command::kStatusT, 1));
  auto u = VV_TRY(elzab_esc_query(link, elzab_command::kStatusU, 1));
  return ElzabStatus{static_cast<uint8_t>(t.front()), static_cast<uint8_t>(u.front())};
}

ElzabPrinter::ElzabPrinter(std::unique_ptr<PrinterLink> link)
    : link_(std::move(link), trace_hex_text) {}

ElzabPrinter::ElzabPrinter(TracedLink link) : link_(std::move(link)) {
  link_.set_printable(trace_hex_text);
}

Result<void> ElzabPrinter::command(std::string_view bytes) {
  if (auto sent = elzab_esc_send(link_, bytes); !sent) return sent;
  return elzab_esc_read_reply(link_, kElzabAckLimit);
}

PrintResult ElzabPrinter::print_receipt(const Payload& payload, const std::string&, bool) {
  link_.start_operation();
  auto parts = check_payment_parts(payload);
  if (!parts) return std::move(parts).take_error();
  if (parts->size() != 1 || parts->front().method != "cash") {
    return fail(std::string(elzab_text::kCashOnly));
  }
  if (payload.buyer_tax_id_required) return fail(std::string(elzab_text::kNoBuyerNip));
  auto receipt = prepare(payload);
  if (!receipt) return std::move(receipt).take_error();
  if (auto sent = send(*receipt); !sent) return std::move(sent).take_error();
  return end_receipt();
}

Result<ElzabPrinter::Prepared> ElzabPrinter::prepare(const Payload& payload) {
  auto status = VV_TRY(elzab_esc_read_status(link_));
  if (auto problem = elzab_status_problem(status)) return fail(std::string(*problem));
  auto answer = VV_TRY(elzab_esc_query(link_, elzab_command::kVatRates, kElzabVatRatesBytes));
  auto rates = VV_TRY(elzab_esc_parse_vat_rates(answer));

  // Each amount fits 32 bits once its line is prepared, so the sum cannot overflow.
  Prepared receipt;
  receipt.lines.reserve(payload.lines.size());
  int64_t sum = 0;
  for (const auto& line : payload.lines) {
    auto frame = VV_TRY(elzab_esc_prepare_line(line, rates));
    receipt.lines.push_back(std::move(frame));
    sum += line.line_gross;
  }
  if (sum != payload.total_gross) return fail(std::string(elzab_text::kSumMismatch));
  auto total = VV_TRY(elzab_esc_amount(sum));
  receipt.total = total;
  return receipt;
}

Result<void> ElzabPrinter::send(const Prepared& receipt) {
  link_.drain_input();
  if (auto begun = command(elzab_esc_command(elzab_command::kBeginReceipt)); !begun) return begun;
  // Lines and the total need no acknowledgement, but a printer may give one for each.
  for (const auto& frame : receipt.lines) {
    if (auto sent = elzab_esc_send(link_, frame); !sent) return sent;
  }
  if (auto sent = elzab_esc_send(link_, elzab_esc_total_frame(receipt.total)); !sent) {
    return sent;
  }
  // Whatever the printer says about the lines must not pass for its answer to the end: those
  // answers are read (they may still be on their way), and anything beyond them dropped.
  auto acknowledged = link_.collect_until_quiet(receipt.lines.size() + 1, kElzabLineAckQuietReads);
  if (!acknowledged.bytes.empty()) link_.note("< " + trace_hex_text(acknowledged.bytes));
  link_.drain_input();
  return {};
}

PrintResult ElzabPrinter::end_receipt() {
  if (auto sent = elzab_esc_send(link_, elzab_esc_command(elzab_command::kEndReceipt)); !sent) {
    // Some of it may have reached the printer, and the protocol has no number to tell.
    if (sent.maybe_written()) return PrintResult::unknown(std::move(sent).take_error());
    return std::move(sent).take_error();
  }
  auto reply = link_.read_bytes(1, kElzabAckLimit);
  if (!reply) return PrintResult::unknown(std::move(reply).take_error());
  // An answer other than ACK is the printer's refusal of the end: nothing was printed.
  if (auto ended = elzab_esc_take_reply(link_, *reply); !ended) {
    return std::move(ended).take_error();
  }
  return PrintOutcome{};
}

Result<std::string> ElzabPrinter::check_status() {
  link_.start_operation();
  auto status = VV_TRY(elzab_esc_read_status(link_));
  if (auto problem = elzab_status_problem(status)) {
    return fill(elzab_text::kStatusWithProblem, *problem);
  }
  return std::string(elzab_text::kStatusReady);
}

Result<std::optional<std::string>> ElzabPrinter::last_receipt_number() {
  link_.start_operation();
  return std::optional<std::string>();
}

// The protocol has no cancel: an open receipt is finished at the printer's keys.
void ElzabPrinter::cancel_open_receipt() {}

std::string ElzabPrinter::trace_text() const { return link_.text(); }

}  // namespace velmora::fiscal
