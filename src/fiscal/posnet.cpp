#include "fiscal/posnet.h"

#include "common/text.h"
#include "fiscal/posnet_errors.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

// How many late answers to earlier commands one exchange passes over before it gives up.
constexpr int kMaxStaleReplies = 8;

constexpr std::string_view kStaleReplies = "Drukarka odpowiada na inny rozkaz ({} zamiast {})";

}  // namespace

Result<PosnetReply> posnet_exchange_reply(TracedLink& link, const PosnetCommand& command) {
  VV_TRY(posnet_send(link, command));
  return posnet_read_reply(link, command);
}

LinkWrite posnet_send(TracedLink& link, const PosnetCommand& command) {
  std::string frame = posnet_frame(command.name, command.parameters);
  link.note("> " + posnet_frame_text(frame));
  return link.write(frame);
}

Result<PosnetReply> posnet_read_reply(TracedLink& link, const PosnetCommand& command) {
  // What came and is not yet taken: a stale reply may arrive together with the right one.
  std::string received;
  for (int stale = 0;; ++stale) {
    if (received.find(kEtx, received.find(kStx)) == std::string::npos) {
      auto more = link.read_until(kEtx);
      if (!more) {
        link.note("< (brak odpowiedzi) " + more.error());
        return std::move(more).take_error();
      }
      link.note("< " + posnet_frame_text(*more));
      received += *more;
    }
    auto reply = posnet_parse_reply(received);
    if (!reply) return std::move(reply).take_error();
    if (reply->name == command.name || reply->name == "ERR") return reply;
    if (stale == kMaxStaleReplies) {
      return fail(fill(kStaleReplies, utf8_lossy(reply->name), command.name));
    }
    // The reply names another command: an answer that came after its own time-out.
    size_t stx = received.find(kStx);
    received.erase(0, received.find(kEtx, stx) + 1);
  }
}

Result<PosnetFields> posnet_exchange(TracedLink& link, const PosnetCommand& command) {
  auto reply = VV_TRY(posnet_exchange_reply(link, command));
  return posnet_reply_fields(std::move(reply));
}

Result<void> posnet_transaction_config(TracedLink& link, const std::string& cashier,
                                       const std::optional<std::string>& nip, bool clear_footer) {
  auto command = posnet_ftrcfg(cashier, nip, clear_footer);
  if (!command) return {};
  VV_TRY(posnet_exchange(link, *command));
  return {};
}

PosnetPrinter::PosnetPrinter(std::unique_ptr<PrinterLink> link)
    : link_(std::move(link), posnet_frame_text) {}

Result<PosnetFields> PosnetPrinter::exchange(const PosnetCommand& command) {
  return posnet_exchange(link_, command);
}

Error PosnetPrinter::cancel_after(Error failure) {
  (void)exchange(posnet_prncancel());
  return failure;
}

Result<PosnetPrinter::LinesOutcome> PosnetPrinter::send_lines(
    const std::vector<Line>& lines, const std::optional<std::string>& header_nip) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto line = exchange(posnet_trline(lines[i])); !line) {
      return cancel_after(std::move(line).take_error());
    }
    if (i == 0 && header_nip && !exchange(posnet_trnipset(*header_nip))) {
      return LinesOutcome::NipRefused;
    }
  }
  return LinesOutcome::Sent;
}

PrintResult PosnetPrinter::print_receipt(const Payload& payload, const std::string& cashier,
                                         bool print_buyer) {
  link_.start_operation();
  auto printed = print(payload, cashier, print_buyer);
  // The next receipt, printed by this driver or another, must not carry this buyer's NIP: the
  // footer is cleared at once (and again before this driver's next receipt when that fails).
  if (footer_may_hold_nip_ && posnet_transaction_config(link_, cashier, std::nullopt, true)) {
    footer_may_hold_nip_ = false;
  }
  return printed;
}

PrintResult PosnetPrinter::print(const Payload& payload, const std::string& cashier,
                                 bool print_buyer) {
  auto parts = check_payment_parts(payload);
  if (!parts) return std::move(parts).take_error();
  const auto nip = posnet_buyer_nip(payload, print_buyer);

  if (auto config = posnet_transaction_config(link_, cashier, std::nullopt, footer_may_hold_nip_);
      !config) {
    return std::move(config).take_error();
  }
  footer_may_hold_nip_ = false;
  if (auto opened = exchange(posnet_trinit()); !opened) return std::move(opened).take_error();

  auto lines = send_lines(payload.lines, nip);
  if (!lines) return std::move(lines).take_error();
  if (*lines == LinesOutcome::NipRefused) {
    // The printer refused the NIP in the header: the receipt again, with the NIP in the footer.
    (void)exchange(posnet_prncancel());
    footer_may_hold_nip_ = true;
    if (auto config = posnet_transaction_config(link_, cashier, nip); !config) {
      return std::move(config).take_error();
    }
    if (auto opened = exchange(posnet_trinit()); !opened) return std::move(opened).take_error();
    lines = send_lines(payload.lines, std::nullopt);
    if (!lines) return std::move(lines).take_error();
  }

  for (const auto& part : *parts) {
    if (auto paid = exchange(posnet_trpayment(part)); !paid) {
      return cancel_after(std::move(paid).take_error());
    }
  }
  // The number before the closing, to tell a printed receipt when the closing's answer is lost.
  return close(payload.total_gross, read_receipt_number());
}

PrintResult PosnetPrinter::close(int64_t total_gross,
                                 const Result<std::optional<std::string>>& before) {
  const PosnetCommand trend = posnet_trend(total_gross);
  auto sent = posnet_send(link_, trend);
  // Nothing of the closing left: a plain failure. Some of it may have: as a lost answer.
  if (!sent && !sent.maybe_written()) return cancel_after(std::move(sent).take_error());
  auto closed =
      sent ? posnet_read_reply(link_, trend) : Result<PosnetReply>(std::move(sent).take_error());
  if (closed && closed->name != "ERR") {
    // The receipt is printed: a number that cannot be read back does not undo that.
    auto number = read_receipt_number();
    return PrintOutcome{number ? *number : std::nullopt};
  }
  if (closed) return cancel_after(posnet_reply_fields(std::move(*closed)).take_error());
  auto after = read_receipt_number();
  if (auto printed = printed_since(before, after)) return PrintOutcome{printed};
  // A cancel never touches a closed receipt: it only frees the printer for the next one.
  Error failure = cancel_after(std::move(closed).take_error());
  if (none_printed_since(before, after)) return failure;
  return PrintResult::unknown(std::move(failure));
}

Result<std::optional<std::string>> PosnetPrinter::read_receipt_number() {
  auto counters = VV_TRY(exchange(posnet_scnt()));
  for (const char* name : {"bt", "hn", "pc"}) {
    // The number travels to the service as JSON text.
    if (const std::string* value = posnet_field(counters, name)) {
      return std::optional<std::string>(utf8_lossy(*value));
    }
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> PosnetPrinter::last_receipt_number() {
  link_.start_operation();
  return read_receipt_number();
}

void PosnetPrinter::cancel_open_receipt() {
  link_.start_operation();
  (void)exchange(posnet_prncancel());
}

Result<std::string> PosnetPrinter::check_status() {
  link_.start_operation();
  auto device = VV_TRY(exchange(posnet_sdev()));
  const std::string* name = posnet_field(device, "nm");
  return fill("Odpowiada: {}", name ? utf8_lossy(*name) : std::string("drukarka Posnet"));
}

std::string PosnetPrinter::trace_text() const { return link_.text(); }

}  // namespace velmora::fiscal
