#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "fiscal/job.h"

// Text and money helpers shared by the printer drivers.
namespace velmora::fiscal {

// The payment parts a driver prints: the single method (cash when absent) for the whole total,
// or the given parts when they are all positive and add up to the total.
Result<std::vector<PaymentPart>> check_payment_parts(const Payload& payload);

// Złoty and grosze with a full stop: 123456 gives 1234.56, -250 gives -2.50.
std::string format_grosze(int64_t grosze);

// Control characters dropped, white space trimmed, "Pozycja" when nothing is left, then at most
// `count` characters.
std::string prepare_item_name(std::string_view text, size_t count);

// The first `count` code points.
std::string take_chars(std::string_view text, size_t count);

// One byte per character: Polish letters without their marks, line breaks and slashes as
// spaces, other ASCII as it is, anything else "?".
std::string printer_ascii(std::string_view text);

// A line's quantity as the drivers read it: white space trimmed, commas taken for full stops,
// a plain decimal number (optional sign, digits, optional fraction).
struct LineQuantity {
  std::string three_decimals;  // rounded half up: "0.500", "1.235"
  bool whole = false;          // no fraction at all: "2", "2,000"
};
// Nothing unless the quantity is a number greater than zero.
std::optional<LineQuantity> read_line_quantity(std::string_view quantity);

// How one byte is written in the exchange log.
struct ByteName {
  char byte;
  std::string_view name;
};
// The printable form of a frame for the exchange log: the named bytes by their names, other
// bytes below 32 or above 126 as "[" two upper-case hexadecimal digits "]", printable ASCII as
// itself.
std::string printable_frame(std::string_view bytes, std::span<const ByteName> names);

// The number of a receipt printed between two readings of the printer's last receipt number:
// the later number when both readings came and it moved on; nothing when nothing was printed
// or the readings cannot tell.
std::optional<std::string> printed_since(const Result<std::optional<std::string>>& before,
                                         const Result<std::optional<std::string>>& after);
// True when both readings came with a number and it stayed the same: nothing was printed
// between them. Neither this nor printed_since: the readings cannot tell.
bool none_printed_since(const Result<std::optional<std::string>>& before,
                        const Result<std::optional<std::string>>& after);

// The exchange log as one text, lines joined by a line feed.
std::string printer_trace_text(const std::vector<std::string>& log);

std::vector<std::uint8_t> copy_to_owned_bytes(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> new_byte_buffer(size_t capacity);
void push_trace_line(std::vector<std::vector<std::uint8_t>>& lines,
                     std::span<const std::uint8_t> line);

}  // namespace velmora::fiscal
