#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fiscal/job.h"
#include "fiscal/posnet_protocol.h"

// The Posnet commands of a receipt, built from the receipt's records.
namespace velmora::fiscal {

struct PosnetCommand {
  std::string name;
  PosnetFields parameters;
};

// Transaction configuration: the cashier line, or with a NIP the NIP (and cashier) in the footer.
// Nothing to send when there is neither a NIP nor a cashier, unless a NIP that an earlier
// receipt put into the footer must be cleared (then the cashier line, empty or not).
std::optional<PosnetCommand> posnet_ftrcfg(std::string_view cashier,
                                           const std::optional<std::string>& nip,
                                           bool clear_footer = false);
PosnetCommand posnet_trinit();
PosnetCommand posnet_trline(const Line& line);
PosnetCommand posnet_trnipset(const std::string& nip);
PosnetCommand posnet_trpayment(const PaymentPart& part);
PosnetCommand posnet_trend(int64_t total_gross);
PosnetCommand posnet_prncancel();
PosnetCommand posnet_scnt();
PosnetCommand posnet_sdev();

// The buyer's NIP to print: the digits of the tax id, when the settings or the receipt ask for it.
std::optional<std::string> posnet_buyer_nip(const Payload& payload, bool print_buyer);

// "il": the quantity with three decimals, rounded half up; "1.000" when it is no positive number.
std::string posnet_quantity_text(std::string_view quantity);
// "vt": the printer's VAT slot for a rate code; unknown rates go to the first slot.
std::string posnet_vat_code(std::string_view vat_rate);

}  // namespace velmora::fiscal
