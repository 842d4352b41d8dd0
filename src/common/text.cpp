/*
 * UTF-8 helpers built on decode_one, which checks a single sequence: trimming by Unicode white
 * space, validation, lossy repair, reading one code point and a cut that keeps code points whole.
 * trim stops at invalid bytes, is_valid_utf8 rejects them, and utf8_lossy and code_point_at
 * replace them one byte at a time.
 */
#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and its length, or length 0 when
// invalid.
std::pair<char32_t, size_t> decode_one(std::string_view s, size_t i) {
  // i must be below s.size(); later bytes are checked against the size below.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  // min refuses overlong forms, such as C0 80 for zero. E2 82 AC gives 0x2, then 0x82, then
  // 0x20AC, which is at least 0x800 and passes. Surrogate halves and values past 0x10FFFF are
  // refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_one(text, begin);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = decode_one(text, start);
    // A sequence that does not end exactly at end, such as a stray continuation byte, stops the
    // trim. For "a" followed by C2 A0, start steps back to 1, decodes U+00A0 of length 2, and end
    // becomes 1.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
  // Vertical tab is not among these five bytes, though trim removes it.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII eight bytes at a time: most of any text we check.
    uint64_t word;
    // memcpy avoids an unaligned read; the mask tests the top bit of all eight bytes at once.
    if (i + 8 <= text.size() &&
        (std::memcpy(&word, text.data() + i, 8), !(word & 0x8080808080808080u))) {
      i += 8;
      continue;
    }
    auto [cp, len] = decode_one(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = decode_one(text, i);
    // Only one byte is replaced per step, so ASCII after a bad lead byte is kept as it is.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

CodePoint code_point_at(std::string_view text, size_t at) {
  auto [cp, len] = decode_one(text, at);
  if (len == 0) return {U'\uFFFD', 1};
  return {cp, len};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are left alone, so valid UTF-8 stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string shorten_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    // Whole code points are taken while they fit: "é" (two bytes) then "ab" with max_bytes 2 gives
    // "é…", and max_bytes 1 gives only "…". The ellipsis is added after the max_bytes bytes.
    size_t next = end + code_point_at(text, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace velmora
