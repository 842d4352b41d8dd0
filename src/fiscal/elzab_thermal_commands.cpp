/*
 * Builds the text payloads of an Elzab Thermal receipt: numbered sale lines, a cash or card
 * closing, and the cashier code that both closings carry. Amounts are written with format_grosze.
 * The payloads are unframed; the driver wraps each one with elzab_thermal_frame before sending.
 */
#include "fiscal/elzab_thermal_commands.h"

#include <algorithm>

#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

// Separates the text fields inside one payload.
constexpr char kCr = 0x0D;

struct VatLetter {
  std::string_view rate;
  char letter;
};

// Rates are matched as exact text, so "23.0" or "08" is not found and falls to A; "zw" and "np"
// both print under Z.
constexpr VatLetter kVatLetters[] = {
    {"23", 'A'}, {"8", 'B'}, {"5", 'C'}, {"0", 'D'}, {"zw", 'Z'}, {"np", 'Z'},
};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string elzab_thermal_line(size_t number, const Line& line) {
  std::string payload = std::to_string(number);
  payload += "$l";
  payload += printer_ascii(prepare_item_name(line.name, 40));
  payload += kCr;
  payload += elzab_thermal_quantity_text(line.quantity);
  payload += kCr;
  payload += elzab_thermal_vat_letter(line.vat_rate);
  payload += '/';
  payload += format_grosze(line.unit_gross);
  payload += '/';
  payload += format_grosze(line.line_gross);
  payload += '/';
  return payload;
}

std::string elzab_thermal_cash_close(std::string_view cashier_code, int64_t total_gross) {
  std::string total = format_grosze(total_gross);
  std::string payload = "1;0$e";
  payload += cashier_code;
  payload += kCr;
  payload += total + "/" + total + "/";
  return payload;
}

std::string elzab_thermal_card_close(std::string_view cashier_code, int64_t total_gross) {
  std::string total = format_grosze(total_gross);
  std::string payload = "0;0;0;0;0;1;0;0;0;0;0$x";
  payload += cashier_code;
  payload += std::string(4, kCr);
  // The card amount is the fourth of the nine slash-ended fields; the others are zero.
  payload += total + "/0/0/" + total + "/0/0/0/0/0/";
  return payload;
}

std::string elzab_thermal_cashier_code(std::string_view cashier) {
  std::string kept;
  for (char c : printer_ascii(cashier)) {
    // Stops after two kept characters; anything not an ASCII letter or digit is skipped, so
    // "a.b-c" gives "1ab".
    if (kept.size() == 2) break;
    if (is_ascii_alnum(c)) kept += c;
  }
  return "1" + (kept.empty() ? std::string("01") : kept);
}

std::string elzab_thermal_quantity_text(std::string_view quantity) {
  auto read = read_line_quantity(quantity);
  // A quantity that cannot be read prints as one instead of failing the line.
  if (!read) return "1.";
  if (!read->whole) return read->three_decimals;
  // "2.000" without its decimals.
  return read->three_decimals.substr(0, read->three_decimals.size() - 3);
}

char elzab_thermal_vat_letter(std::string_view vat_rate) {
  auto found = std::find_if(std::begin(kVatLetters), std::end(kVatLetters),
                            [&](const VatLetter& entry) { return entry.rate == vat_rate; });
  return found == std::end(kVatLetters) ? 'A' : found->letter;
}

}  // namespace velmora::fiscal
