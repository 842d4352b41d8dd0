#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::extract {

// The windows-1250 table of the WHATWG Encoding Standard: every byte has a character (0x81,
// 0x83, 0x88, 0x90 and 0x98 are the C1 controls of the same number), so decoding never fails.
char32_t win1250_char(uint8_t byte);

// Appends the UTF-8 form of WIN1250 bytes.
void append_win1250_as_utf8(std::string& out, std::string_view bytes);

}  // namespace velmora::extract
