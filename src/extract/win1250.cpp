/*
 * Decodes windows-1250 bytes into UTF-8, either plain or as a quoted JSON string. kHigh gives the
 * code points of bytes 0x80 to 0xFF, and win1250_char passes ASCII through unchanged. Utf8Table
 * encodes each byte's character once, on first use, so each appender only copies table entries.
 * Both appenders first grow `out` to the longest possible output, write through a raw pointer, and
 * then shrink it to what was written.
 */
#include "extract/win1250.h"

#include <array>

namespace velmora::extract {
namespace {

// This is indexed by byte minus 0x80. Every entry is below 0x10000, so its UTF-8 form takes at
// most three bytes.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// UTF-8 of each byte, built once: decoding is a table copy per byte.
struct Utf8Table {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<uint8_t, 256> size{};
  Utf8Table() {
    for (int b = 0; b < 256; ++b) {
      char32_t c = win1250_char(static_cast<uint8_t>(b));
      auto& out = bytes[b];
      // The branches follow the UTF-8 length ranges. Code point 0x20AC, for example, takes the
      // three-byte branch: 0xE0|2 gives E2, 0x82&0x3F gives 82, and 0x2C gives AC.
      if (c < 0x80) {
        out[0] = static_cast<char>(c);
        size[b] = 1;
      } else if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        size[b] = 2;
      } else {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        size[b] = 3;
      }
    }
  }
};

// The function-local static is built on the first call, and the language makes that initialization
// happen only once, even across threads.
const Utf8Table& utf8_table() {
  static const Utf8Table table;
  return table;
}

}  // namespace

char32_t win1250_char(uint8_t byte) { return byte < 0x80 ? byte : kHigh[byte - 0x80]; }

void append_win1250_as_utf8(std::string& out, std::string_view bytes) {
  const Utf8Table& t = utf8_table();
  std::size_t at = out.size();
  // Three bytes per input byte is the most any character needs. For "A" followed by one high byte,
  // `out` grows by 6 and is cut back to 4 at the end.
  out.resize(at + bytes.size() * 3);
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    // ASCII bytes skip the table, whose entries for them are the byte itself anyway.
    if (b < 0x80) {
      *p++ = static_cast<char>(b);
    } else {
      const auto& u = t.bytes[b];
      for (uint8_t i = 0; i < t.size[b]; ++i) *p++ = u[i];
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string_view trim_win1250(std::string_view bytes) {
  // These are bytes 0x09 to 0x0D, 0x20 and 0xA0. The result is a view into the same bytes, with
  // nothing copied.
  auto blank = [](unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xA0; };
  while (!bytes.empty() && blank(static_cast<unsigned char>(bytes.front()))) bytes.remove_prefix(1);
  while (!bytes.empty() && blank(static_cast<unsigned char>(bytes.back()))) bytes.remove_suffix(1);
  return bytes;
}

void append_win1250_json(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Utf8Table& t = utf8_table();
  std::size_t at = out.size();
  // Two bytes are added for the quotes. High bytes need at most three output bytes, which fits
  // within six.
  out.resize(at + bytes.size() * 6 + 2);  // \u00xx is the longest form of one byte
  char* p = out.data() + at;
  *p++ = '"';
  for (unsigned char b : bytes) {
    // High bytes are copied as their UTF-8 form with no escaping.
    if (b >= 0x80) {
      const auto& u = t.bytes[b];
      for (uint8_t i = 0; i < t.size[b]; ++i) *p++ = u[i];
    } else if (b >= 0x20 && b != '"' && b != '\\') {
      *p++ = static_cast<char>(b);
    } else {
      *p++ = '\\';
      switch (b) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\t': *p++ = 't'; break;
        case '\n': *p++ = 'n'; break;
        case '\f': *p++ = 'f'; break;
        case '\r': *p++ = 'r'; break;
        default:
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = kHex[b >> 4];
          *p++ = kHex[b & 0xF];
      }
    }
  }
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace velmora::extract
