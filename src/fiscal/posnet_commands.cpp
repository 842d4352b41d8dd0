/*
 * Builds the Posnet commands of a receipt as a name with ordered name-value parameters:
 * transaction configuration, opening, lines, buyer NIP, payments, closing, cancel and the
 * readings. VAT rate codes and payment methods map to printer codes through small tables, and
 * anything unknown falls back to a fixed default. The buyer's NIP is reduced to its digits. The
 * functions only build values and never touch the link.
 */
#include "fiscal/posnet_commands.h"

#include <algorithm>

#include "common/text.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

struct Pair {
  std::string_view from;
  std::string_view to;
};

// A rate missing from the table goes to slot "0" in posnet_vat_code, the same slot as "23". For
// example, "7" gives "0".
constexpr Pair kVatCodes[] = {
    {"23", "0"}, {"8", "1"}, {"5", "2"}, {"0", "3"}, {"zw", "4"}, {"np", "5"},
};

struct PaymentCode {
  std::string_view method;
  std::string_view type;
  std::string_view label;  // empty: no "na" parameter
};

// Any method not listed is paid as kCashPayment. "deposit" and "prepayment" share type "6" and
// differ only in their "na" label.
constexpr PaymentCode kPaymentCodes[] = {
    {"card", "2", ""},
    {"transfer", "8", ""},
    {"deposit", "6", "Kaucja"},
    {"prepayment", "6", "Przedplata"},
};
constexpr PaymentCode kCashPayment = {"cash", "0", ""};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<PosnetCommand> posnet_ftrcfg(std::string_view cashier,
                                           const std::optional<std::string>& nip,
                                           bool clear_footer) {
  PosnetCommand command{"ftrcfg", {{"ca", "0"}}};
  std::string_view trimmed = trim(cashier);
  // With a NIP, the cashier follows it on one footer line, cut to 32 characters. For example, NIP
  // "5260001234" with cashier " K1 " gives "5260001234 K1".
  if (nip) {
    std::string line = *nip;
    if (!trimmed.empty()) {
      line += ' ';
      line += trimmed;
    }
    command.parameters.emplace_back("cn", "NIP");
    command.parameters.emplace_back("cc", prepare_item_name(line, 32));
  } else if (!trimmed.empty()) {
    command.parameters.emplace_back("cc", prepare_item_name(cashier, 32));
  } else if (clear_footer) {
    // An empty "cc" is sent so that the footer no longer holds the NIP an earlier receipt put
    // there.
    command.parameters.emplace_back("cc", "");
  } else {
    return std::nullopt;
  }
  return command;
}

PosnetCommand posnet_trinit() { return {"trinit", {{"bm", "0"}}}; }

PosnetCommand posnet_trline(const Line& line) {
  return {"trline",
          {{"na", prepare_item_name(line.name, 40)},
           {"vt", posnet_vat_code(line.vat_rate)},
           {"pr", posnet_number_text(line.unit_gross)},
           {"st", "0"},
           {"wa", posnet_number_text(line.line_gross)},
           {"il", posnet_quantity_text(line.quantity)}}};
}

PosnetCommand posnet_trnipset(const std::string& nip) { return {"trnipset", {{"ni", nip}}}; }

PosnetCommand posnet_trpayment(const PaymentPart& part) {
  auto found = std::find_if(std::begin(kPaymentCodes), std::end(kPaymentCodes),
                            [&](const PaymentCode& code) { return code.method == part.method; });
  const PaymentCode& code = found == std::end(kPaymentCodes) ? kCashPayment : *found;
  PosnetCommand command{"trpayment",
                        {{"ty", std::string(code.type)}, {"wa", posnet_number_text(part.amount)}}};
  if (!code.label.empty()) command.parameters.emplace_back("na", std::string(code.label));
  return command;
}

PosnetCommand posnet_trend(int64_t total_gross) {
  std::string total = posnet_number_text(total_gross);
  // The same total goes as "to" and as "fp".
  return {"trend", {{"to", total}, {"fp", total}}};
}

PosnetCommand posnet_prncancel() { return {"prncancel", {}}; }
PosnetCommand posnet_scnt() { return {"scnt", {}}; }
PosnetCommand posnet_sdev() { return {"sdev", {}}; }

std::optional<std::string> posnet_buyer_nip(const Payload& payload, bool print_buyer) {
  // A NIP is given only when the settings or the receipt ask for it and a tax id exists. Only
  // digits are kept, so "PL 526-000-12-34" gives "5260001234", and a tax id with no digits gives
  // nothing.
  if (!(print_buyer || payload.buyer_tax_id_required) || !payload.buyer_tax_id) return std::nullopt;
  std::string digits;
  std::copy_if(payload.buyer_tax_id->begin(), payload.buyer_tax_id->end(),
               std::back_inserter(digits), is_digit);
  if (digits.empty()) return std::nullopt;
  return digits;
}

std::string posnet_quantity_text(std::string_view quantity) {
  auto read = read_line_quantity(quantity);
  // A quantity that cannot be read falls back to one unit, "1.000".
  return read ? read->three_decimals : "1.000";
}

std::string posnet_vat_code(std::string_view vat_rate) {
  auto found = std::find_if(std::begin(kVatCodes), std::end(kVatCodes),
                            [&](const Pair& pair) { return pair.from == vat_rate; });
  return std::string(found == std::end(kVatCodes) ? "0" : found->to);
}

}  // namespace velmora::fiscal
