#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"

// What an ELZAB printer says of itself: its two status bytes and its programmed VAT rates.
namespace velmora::fiscal {

struct ElzabStatus {
  uint8_t t = 0;  // the answer to status T
  uint8_t u = 0;  // the answer to status U
};

// The first problem that keeps the printer from printing a receipt, or none.
std::optional<std::string_view> elzab_status_problem(ElzabStatus status);

// The rates of the printer's slots 0 to 6 in hundredths of a percent (2300 for 23 %).
using ElzabVatRates = std::array<uint16_t, 7>;
inline constexpr uint16_t kElzabExemptRate = 0x4000;
inline constexpr size_t kElzabVatRatesBytes = 14;

// The seven rates from the printer's answer, each two bytes, most significant first.
// Error: "Drukarka nie oddala stawek VAT." when the answer is shorter.
Result<ElzabVatRates> elzab_esc_parse_vat_rates(std::string_view answer);

}  // namespace velmora::fiscal
