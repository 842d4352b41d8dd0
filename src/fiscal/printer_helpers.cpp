/*
 * Holds the text and money helpers the drivers share. Payment parts are summed in 128 bits,
 * checked against the receipt total, and reported as złoty with a full stop. Item names and free
 * text are walked one code point at a time through code_point_at, to drop control characters, cut
 * to a character count, or fold to one byte per character. Quantities are parsed into a
 * three-decimal string rounded half up. Two readings of the last receipt number are compared to
 * tell whether a receipt came out between them.
 */
#include "fiscal/printer_helpers.h"

#include <algorithm>

#include "common/text.h"

namespace velmora::fiscal {
namespace {

// Wide enough for the sum of any list of int64 amounts.
using Wide = __int128;

std::string format_wide_grosze(Wide grosze) {
  bool negative = grosze < 0;
  // Negating the lowest __int128 directly would overflow. Adding 1 first and 1 after avoids that.
  // For -250 the magnitude is 250, so zloty is 2 and grosz is 50, giving "-2.50".
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(grosze + 1)) + 1 : grosze;
  unsigned __int128 zloty = magnitude / 100;
  unsigned grosz = static_cast<unsigned>(magnitude % 100);
  std::string digits;
  // The do-while writes at least one digit, so 5 grosze gives "0.05".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(zloty % 10)));
    zloty /= 10;
  } while (zloty != 0);
  std::reverse(digits.begin(), digits.end());
  std::string out = negative ? "-" : "";
  out += digits;
  out += '.';
  out += static_cast<char>('0' + grosz / 10);
  out += static_cast<char>('0' + grosz % 10);
  return out;
}

// Works on code points, not bytes: C0 controls, DEL and the C1 range 128–159 are all dropped.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

struct AsciiFold {
  char32_t from;
  char to;
};

constexpr AsciiFold kAsciiFolds[] = {
    {U'ą', 'a'},  {U'ć', 'c'},  {U'ę', 'e'}, {U'ł', 'l'},  {U'ń', 'n'}, {U'ó', 'o'},
    {U'ś', 's'},  {U'ź', 'z'},  {U'ż', 'z'}, {U'Ą', 'A'},  {U'Ć', 'C'}, {U'Ę', 'E'},
    {U'Ł', 'L'},  {U'Ń', 'N'},  {U'Ó', 'O'}, {U'Ś', 'S'},  {U'Ź', 'Z'}, {U'Ż', 'Z'},
    {U'\n', ' '}, {U'\r', ' '}, {U'/', ' '}, {U'\\', ' '},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

}  // namespace

Result<std::vector<PaymentPart>> check_payment_parts(const Payload& payload) {
  if (payload.payments.empty()) {
    // With no parts, one part in the given method (or "cash") pays the whole total_gross, and
    // nothing here checks the total.
    return std::vector<PaymentPart>{{payload.payment_method.value_or("cash"), payload.total_gross}};
  }
  // The sum is taken in 128 bits, so several amounts near the int64 limit cannot overflow before
  // the comparison.
  Wide sum = 0;
  bool all_positive = true;
  for (const auto& part : payload.payments) {
    sum += part.amount;
    all_positive = all_positive && part.amount > 0;
  }
  // A zero or negative part fails even when the sum matches: {1500, -500} for a total of 1000 is
  // refused.
  if (!all_positive || sum != payload.total_gross) {
    return fail(fill("Formy platnosci ({}) nie zgadzaja sie z kwota paragonu ({})",
                     format_wide_grosze(sum), format_grosze(payload.total_gross)));
  }
  return payload.payments;
}

std::string format_grosze(int64_t grosze) { return format_wide_grosze(grosze); }

std::string prepare_item_name(std::string_view text, size_t count) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto cp = code_point_at(text, at);
    // Kept characters are copied byte for byte from the input. Controls are dropped, not replaced,
    // so "a\nb" becomes "ab".
    if (!is_control(cp.value)) kept.append(text.substr(at, cp.length));
    at += cp.length;
  }
  auto trimmed = trim(kept);
  // The "Pozycja" check comes before cutting, so a count of 0 still gives an empty name.
  if (trimmed.empty()) return "Pozycja";
  return take_chars(trimmed, count);
}

std::string take_chars(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
    // A count larger than the number of characters returns the whole text.
    at += code_point_at(text, at).length;
  }
  return std::string(text.substr(0, at));
}

std::string printer_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto cp = code_point_at(text, at);
    at += cp.length;
    auto fold = std::find_if(std::begin(kAsciiFolds), std::end(kAsciiFolds),
                             [&](const AsciiFold& f) { return f.from == cp.value; });
    if (fold != std::end(kAsciiFolds)) {
      out += fold->to;
    } else {
      // Each code point becomes exactly one byte: "Zażółć" gives "Zazolc", and "€" gives "?".
      out += cp.value < 128 ? static_cast<char>(cp.value) : '?';
    }
  }
  return out;
}

std::optional<LineQuantity> read_line_quantity(std::string_view quantity) {
  std::string text(trim(quantity));
  // Commas become full stops before parsing, so "1,5" reads as 1.5.
  std::replace(text.begin(), text.end(), ',', '.');
  std::string_view number = text;
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  size_t point = number.find('.');
  std::string_view whole = number.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
  // Rejects text with no digits on either side of the point, such as "" or ".". It also rejects a
  // second point or any other character, such as "1.2.3" or "1e3".
  if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction)) {
    return std::nullopt;
  }
  // Rejects a leading '-', and any number whose digits are all zero, such as "0" or "0,000".
  if (negative || number.find_first_of("123456789") == std::string_view::npos) return std::nullopt;

  // Whole part and three decimals as one digit string, then rounded half up on the fourth.
  std::string digits(whole.empty() ? "0" : whole);
  std::string kept(fraction.substr(0, std::min<size_t>(3, fraction.size())));
  // The fraction is cut or padded to three digits: "1.5" gives the digit string "1500".
  kept.resize(3, '0');
  digits += kept;
  // Rounding looks only at the fourth decimal: "1.2345" gives "1234", which becomes "1235", then
  // "1.235". A carry through nines grows the string: "9.9996" goes "9999" to "0000" to "10000",
  // giving "10.000".
  if (fraction.size() > 3 && fraction[3] >= '5') {
    size_t at = digits.size();
    while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
    if (at == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[at - 1];
    }
  }
  size_t int_len = digits.size() - 3;
  // Leading zeros are stripped, but one whole digit is always kept: "007.5" gives "7.500", and
  // "0.5" keeps its 0 to give "0.500".
  size_t first = std::min(digits.find_first_not_of('0'), int_len - 1);
  LineQuantity out;
  out.three_decimals = digits.substr(first, int_len - first) + "." + digits.substr(int_len);
  // The whole flag is judged on the fraction as typed, not after rounding: "2,000" is whole, while
  // "0.9999" gives "1.000" but is not whole.
  out.whole = fraction.find_first_not_of('0') == std::string_view::npos;
  return out;
}

std::string printable_frame(std::string_view bytes, std::span<const ByteName> names) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 16);
  for (char byte : bytes) {
    auto named = std::find_if(names.begin(), names.end(),
                              [&](const ByteName& entry) { return entry.byte == byte; });
    auto value = static_cast<unsigned char>(byte);
    // Named bytes are looked up first, so a named byte shows by its name even when it is
    // printable.
    if (named != names.end()) {
      out += named->name;
    } else if (value < 32 || value > 126) {
      out += '[';
      out += kHex[value >> 4];
      out += kHex[value & 0xF];
      out += ']';
    } else {
      out += byte;
    }
  }
  return out;
}

std::optional<std::string> printed_since(const Result<std::optional<std::string>>& before,
                                         const Result<std::optional<std::string>>& after) {
  // A number is reported only when both readings succeeded, the later one has a number, and it
  // differs. A first reading without a number followed by one with a number reports the later
  // number.
  if (!before || !after || !*after || *after == *before) return std::nullopt;
  return *after;
}

bool none_printed_since(const Result<std::optional<std::string>>& before,
                        const Result<std::optional<std::string>>& after) {
  // Two readings that both lack a number tell nothing, so this is false for them.
  return before && after && *before && *after && **before == **after;
}

std::string printer_trace_text(const std::vector<std::string>& log) {
  std::string out;
  for (size_t i = 0; i < log.size(); ++i) {
    // The line feed goes only between lines: no trailing one, and an empty log gives "".
    if (i > 0) out += '\n';
    out += log[i];
  }
  return out;
}

std::vector<std::uint8_t> copy_to_owned_bytes(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> new_byte_buffer(size_t capacity) {
  std::vector<std::uint8_t> buffer;
  // Only capacity is reserved; the buffer comes back empty.
  buffer.reserve(capacity);
  return buffer;
}

void push_trace_line(std::vector<std::vector<std::uint8_t>>& lines,
                     std::span<const std::uint8_t> line) {
  lines.push_back(copy_to_owned_bytes(line));
}

}  // namespace velmora::fiscal
