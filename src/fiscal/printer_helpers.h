#pragma once

#include <cstddef>
#include <cstdint>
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

// The exchange log as one text, lines joined by a line feed.
std::string printer_trace_text(const std::vector<std::string>& log);

std::vector<std::uint8_t> copy_to_owned_bytes(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> new_byte_buffer(size_t capacity);
void push_trace_line(std::vector<std::vector<std::uint8_t>>& lines,
                     std::span<const std::uint8_t> line);

}  // namespace velmora::fiscal
