#include "fiscal/posnet.h"

#include "common/text.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {

Result<PosnetFields> posnet_exchange(PrinterLink& link, std::vector<std::string>& log,
                                     const PosnetCommand& command) {
  std::string frame = posnet_frame(command.name, command.parameters);
  log.push_back("> " + posnet_frame_text(frame));
  if (auto written = link.write(frame); !written) return std::move(written).take_error();
  auto received = link.read_until(kEtx);
  if (!received) {
    log.push_back("< (brak odpowiedzi) " + received.error());
    return std::move(received).take_error();
  }
  log.push_back("< " + posnet_frame_text(*received));
  return posnet_read_reply(*received);
}

Result<void> posnet_transaction_config(PrinterLink& link, std::vector<std::string>& log,
                                       const std::string& cashier,
                                       const std::optional<std::string>& nip) {
  auto command = posnet_ftrcfg(cashier, nip);
  if (!command) return {};
  if (auto reply = posnet_exchange(link, log, *command); !reply) {
    return std::move(reply).take_error();
  }
  return {};
}

PosnetPrinter::PosnetPrinter(std::unique_ptr<PrinterLink> link) : link_(std::move(link)) {}

Result<PosnetFields> PosnetPrinter::exchange(const PosnetCommand& command) {
  return posnet_exchange(*link_, log_, command);
}

Error PosnetPrinter::cancel_after(Result<PosnetFields> failure) {
  (void)exchange(posnet_prncancel());
  return std::move(failure).take_error();
}

Result<PosnetPrinter::LinesOutcome> PosnetPrinter::send_lines(
    const std::vector<Line>& lines, const std::optional<std::string>& header_nip) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto line = exchange(posnet_trline(lines[i])); !line) return cancel_after(std::move(line));
    if (i == 0 && header_nip && !exchange(posnet_trnipset(*header_nip))) {
      return LinesOutcome::NipRefused;
    }
  }
  return LinesOutcome::Sent;
}

Result<PrintOutcome> PosnetPrinter::print_receipt(const Payload& payload,
                                                  const std::string& cashier, bool print_buyer) {
  log_.clear();
  auto parts = check_payment_parts(payload);
  if (!parts) return std::move(parts).take_error();
  const auto nip = posnet_buyer_nip(payload, print_buyer);

  if (auto config = posnet_transaction_config(*link_, log_, cashier, std::nullopt); !config) {
    return std::move(config).take_error();
  }
  if (auto opened = exchange(posnet_trinit()); !opened) return std::move(opened).take_error();

  auto lines = send_lines(payload.lines, nip);
  if (!lines) return std::move(lines).take_error();
  if (*lines == LinesOutcome::NipRefused) {
    // The printer refused the NIP in the header: the receipt again, with the NIP in the footer.
    (void)exchange(posnet_prncancel());
    if (auto config = posnet_transaction_config(*link_, log_, cashier, nip); !config) {
      return std::move(config).take_error();
    }
    if (auto opened = exchange(posnet_trinit()); !opened) return std::move(opened).take_error();
    lines = send_lines(payload.lines, std::nullopt);
    if (!lines) return std::move(lines).take_error();
  }

  for (const auto& part : *parts) {
    if (auto paid = exchange(posnet_trpayment(part)); !paid) return cancel_after(std::move(paid));
  }
  if (auto closed = exchange(posnet_trend(payload.total_gross)); !closed) {
    return cancel_after(std::move(closed));
  }
  // The receipt is printed: a number that cannot be read back does not undo that.
  return PrintOutcome{read_receipt_number()};
}

std::optional<std::string> PosnetPrinter::read_receipt_number() {
  auto counters = exchange(posnet_scnt());
  if (!counters) return std::nullopt;
  for (const char* name : {"bt", "hn", "pc"}) {
    // The number travels to the service as JSON text.
    if (const std::string* value = posnet_field(*counters, name)) return utf8_lossy(*value);
  }
  return std::nullopt;
}

Result<std::string> PosnetPrinter::check_status() {
  log_.clear();
  auto device = exchange(posnet_sdev());
  if (!device) return std::move(device).take_error();
  const std::string* name = posnet_field(*device, "nm");
  return fill("Odpowiada: {}", name ? utf8_lossy(*name) : std::string("drukarka Posnet"));
}

std::string PosnetPrinter::trace_text() const { return printer_trace_text(log_); }

}  // namespace velmora::fiscal
