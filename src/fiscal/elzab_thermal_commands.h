#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fiscal/job.h"

// The payloads of the Elzab Thermal commands of a receipt, built from the receipt's records.
namespace velmora::fiscal {

// First command of a receipt and of the status check.
inline constexpr std::string_view kThermalStart = "1#e";
// Opens a receipt.
inline constexpr std::string_view kThermalOpen = "0$h";
// Cancels the open receipt.
inline constexpr std::string_view kThermalCancel = "0$e";
// Asks for the last receipt's data (answered with "#X").
inline constexpr std::string_view kThermalLastReceipt = "23#s";

// Line `number` (from 1): name CR quantity CR VAT "/" price "/" value "/".
std::string elzab_thermal_line(size_t number, const Line& line);
// Closes the receipt paid in cash.
std::string elzab_thermal_cash_close(std::string_view cashier_code, int64_t total_gross);
// Closes the receipt paid by card.
std::string elzab_thermal_card_close(std::string_view cashier_code, int64_t total_gross);

// "1" and the first two ASCII letters or digits of the cashier (after printer_ascii), or "101"
// when it has none.
std::string elzab_thermal_cashier_code(std::string_view cashier);
// A whole quantity as "2.", any other as "0.500"; "1." when it is no positive number.
std::string elzab_thermal_quantity_text(std::string_view quantity);
// The printer's VAT letter for a rate code; unknown rates go to A.
char elzab_thermal_vat_letter(std::string_view vat_rate);

}  // namespace velmora::fiscal
