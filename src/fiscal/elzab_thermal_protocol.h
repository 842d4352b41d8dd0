#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

// The Elzab Thermal protocol: every command is ESC P, an ASCII text, two check digits, ESC \.
// After a command the driver asks the printer for that command's error number ("#n").
namespace velmora::fiscal {

inline constexpr char kEsc = 0x1B;
// The last byte of every frame, in both directions.
inline constexpr char kThermalFrameEnd = 0x5C;

// The error query: ESC P "#n" ESC \, without check digits.
inline constexpr std::string_view kThermalErrorQuery = "\x1bP#n\x1b\\";

// 0xFF XOR every payload byte, as two upper-case hexadecimal digits.
std::string elzab_thermal_check(std::string_view payload);

// The command frame of one payload, byte for byte.
std::string elzab_thermal_frame(std::string_view payload);

// The printable form of a frame for the exchange log: <CR>, <ESC>, [XX] for other bytes outside
// printable ASCII.
std::string elzab_thermal_frame_text(std::string_view bytes);

// The error number that the answer to an error query reports, or the text of an answer that
// cannot be read (a printer set to the other protocol, no "#E", no number).
Result<uint32_t> elzab_thermal_error_number(std::string_view received);

// What an answer to an error query means for its command: success for error 0, else the text.
Result<void> elzab_thermal_read_answer(std::string_view received);

// The last receipt's number from the answer to "23#s": the ninth "/" piece after "#X", trimmed.
// Nothing when the answer holds no such piece or it is empty.
std::optional<std::string> elzab_thermal_receipt_number(std::string_view received);

}  // namespace velmora::fiscal
