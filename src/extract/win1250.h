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

// Trims the bytes whose characters have the Unicode White_Space property (tab to carriage return,
// space, no-break space 0xA0): the same text that trimming the decoded form leaves.
std::string_view trim_win1250(std::string_view bytes);

// Appends WIN1250 bytes as a JSON string of the bundle (quoted, escaped, UTF-8), in one pass.
void append_win1250_json(std::string& out, std::string_view bytes);

}  // namespace velmora::extract
