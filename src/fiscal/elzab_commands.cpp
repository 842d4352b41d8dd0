/*
 * Builds the byte frames of the ELZAB escape protocol from a receipt's lines, and checks each
 * value against what those frames can carry. elzab_esc_prepare_line drives the path. It reads the
 * quantity text into digits and a decimal count, maps the rate text to a code through the rates
 * read from the printer, and bounds both amounts to four bytes. It then hands them to
 * elzab_esc_line_frame, which lays them out with elzab_le32. Each failed check gives one of the
 * elzab_text messages, filled with the rejected input.
 */
#include "fiscal/elzab_commands.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "common/text.h"
#include "fiscal/elzab_errors.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

// Largest value of the four-byte fields, 4294967295, kept as int64 so that signed amounts compare
// against it without conversion.
constexpr int64_t kMaxWire = std::numeric_limits<uint32_t>::max();
constexpr size_t kMinNameChars = 5;

// One row of kSlotCodes: an index into ElzabVatRates and the rate code that the line frame carries
// for it.
struct SlotCode {
  size_t slot;
  uint8_t code;
};

// The printer numbers its rate codes apart from its slots: slot 6 answers to code 5.
constexpr SlotCode kSlotCodes[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 5}};

// Empty text is refused here, so parse_digits never turns an empty string into zero.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> parse_digits(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  uint64_t value = 0;
  // from_chars reports digit runs above 2^64-1 as an error, so an over-long number gives nothing
  // instead of a wrapped value.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A decimal integer with one optional leading sign; nothing when it does not fit 64 bits.
std::optional<int64_t> parse_signed(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  auto magnitude = parse_digits(text);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // The bound is 9223372036854775807 for positive text and one more for negative text, so
  // "-9223372036854775808" is accepted.
  if (!magnitude || *magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<int64_t>(*magnitude);
  // The minimum is returned directly because its magnitude, 2^63, has no positive int64 that could
  // be negated.
  return *magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                : -static_cast<int64_t>(*magnitude);
}

// The rate in hundredths of a percent as the printer keeps it. A rate whose hundredfold does
// not fit the printer's 16 bits is refused rather than wrapped onto another rate.
std::optional<uint16_t> rate_value(std::string_view vat_rate) {
  // The exempt rate is matched by its text and returned as the printer's exempt marker without any
  // digits being read.
  if (vat_rate == "zw") return kElzabExemptRate;
  if (!vat_rate.empty() && vat_rate[0] == '+') vat_rate.remove_prefix(1);
  auto percent = parse_digits(vat_rate);
  constexpr uint64_t kMax = std::numeric_limits<uint16_t>::max();
  // Only whole percents are read: "23" gives 2300, "23.5" holds a non-digit, and "656" would give
  // 65600, above 65535; the last two give nothing.
  if (!percent || *percent > kMax / 100) return std::nullopt;
  return static_cast<uint16_t>(*percent * 100);
}

}  // namespace

std::string elzab_esc_command(uint8_t command) { return {kElzabEsc, static_cast<char>(command)}; }

std::string elzab_le32(uint32_t value) {
  std::string out(4, '\0');
  // Byte i holds bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string elzab_esc_item_name(std::string_view name) {
  std::string ascii = printer_ascii(prepare_item_name(name, kElzabNameBytes));
  // Cut to 28 again after trimming, so the space padding below never gets a negative count.
  std::string out(trim_ascii(ascii).substr(0, kElzabNameBytes));
  // Example: "Ab" becomes "Ab..." followed by 23 spaces.
  if (out.size() < kMinNameChars) out.append(kMinNameChars - out.size(), '.');
  out.append(kElzabNameBytes - out.size(), ' ');
  return out;
}

Result<ElzabQuantity> elzab_esc_quantity(std::string_view quantity) {
  std::string text(trim(quantity));
  // Either separator is accepted, but only the first point splits whole from fraction; a second
  // point leaves a non-digit in the fraction, and the text is then unreadable.
  std::replace(text.begin(), text.end(), ',', '.');
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // At most four decimals remain after the trailing zeros are stripped, so "1,2500" is 125 with
  // two decimals; text with no digit on either side of the point is refused as out of range.
  if (fraction.size() > 4 || (whole.empty() && fraction.empty())) {
    return fail(fill(elzab_text::kQuantityOutOfRange, quantity));
  }
  // Whole and fraction are joined into one integer: "1,50" gives "15", with decimals 1 from the
  // fraction's size. A leading sign stays in front, so "-1" reaches the positivity check instead
  // of being unreadable.
  auto value = parse_signed(whole + fraction);
  if (!value) return fail(fill(elzab_text::kQuantityUnreadable, quantity));
  if (*value < 1) return fail(fill(elzab_text::kQuantityNotPositive, quantity));
  // Values above 4294967295 still fit int64 but not the four-byte field.
  if (*value > kMaxWire) return fail(fill(elzab_text::kQuantityOutOfRange, quantity));
  return ElzabQuantity{static_cast<uint32_t>(*value), static_cast<uint8_t>(fraction.size())};
}

Result<uint8_t> elzab_esc_vat_letter(std::string_view vat_rate, const ElzabVatRates& rates) {
  auto wanted = rate_value(vat_rate);
  if (!wanted) return fail(fill(elzab_text::kRateUnsupported, vat_rate));
  // Slots are scanned from 0 to 6, so when two slots hold the same rate the lower slot's code is
  // taken; a match in slot 6 gives code 5.
  for (const auto& [slot, code] : kSlotCodes) {
    if (rates[slot] == *wanted) return code;
  }
  return fail(fill(elzab_text::kRateNotProgrammed, vat_rate));
}

std::string elzab_esc_line_frame(std::string_view name, ElzabQuantity quantity, uint32_t unit_gross,
                                 uint8_t rate_code, uint32_t line_gross) {
  // Layout, 51 bytes in all: ESC, the line command and a space (3), the padded name (28), a zero
  // byte (1), the quantity digits (4), the decimal count (1), the unit text (4), the unit price
  // (4), ESC and the rate code (2), and the line value (4).
  std::string frame{kElzabEsc, static_cast<char>(elzab_command::kLine), ' '};
  frame.reserve(kElzabLineFrameBytes);
  frame += elzab_esc_item_name(name);
  frame += '\0';
  frame += elzab_le32(quantity.digits);
  frame += static_cast<char>(quantity.decimals);
  frame += "szt.";
  frame += elzab_le32(unit_gross);
  frame += kElzabEsc;
  frame += static_cast<char>(rate_code);
  frame += elzab_le32(line_gross);
  return frame;
}

std::string elzab_esc_total_frame(uint32_t total) {
  return elzab_esc_command(elzab_command::kTotal) + elzab_le32(total);
}

Result<uint32_t> elzab_esc_amount(int64_t grosze) {
  // Zero passes here; elzab_esc_prepare_line refuses zero amounts before it calls this.
  if (grosze < 0 || grosze > kMaxWire) {
    return fail(fill(elzab_text::kAmountOutOfRange, format_grosze(grosze)));
  }
  return static_cast<uint32_t>(grosze);
}

Result<std::string> elzab_esc_prepare_line(const Line& line, const ElzabVatRates& rates) {
  auto quantity = VV_TRY(elzab_esc_quantity(line.quantity));
  auto code = VV_TRY(elzab_esc_vat_letter(line.vat_rate, rates));
  // Checked after quantity and rate, so the first fault reported follows that order; a zero or
  // negative amount gets its own text before any range check.
  if (line.unit_gross <= 0 || line.line_gross <= 0) {
    return fail(std::string(elzab_text::kAmountNotPositive));
  }
  auto unit = VV_TRY(elzab_esc_amount(line.unit_gross));
  auto value = VV_TRY(elzab_esc_amount(line.line_gross));
  return elzab_esc_line_frame(line.name, quantity, unit, code, value);
}

std::string trace_hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three bytes per input byte covers the two digits and one separating space.
  out.reserve(bytes.size() * 3);
  for (unsigned char byte : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace velmora::fiscal
