/*
 * Encodes and decodes unpadded URL-safe base64 and writes bytes as lower-case hex; both base64
 * directions share kAlphabet, with kValues as its reverse lookup built at compile time.
 */
#include "cloud/base64url.h"

#include <array>

namespace velmora::cloud {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its 6-bit digit, or to -1 for any character outside the alphabet, so
// decoding rejects '=', '+' and '/' with a single lookup.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string base64url_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Four characters per three bytes, rounded up for the tail: 5 bytes reserve 7, which is exactly
  // what they produce (4 plus 3).
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  // A length of 4k+1 leaves 6 bits, never a whole byte, so no encoder produces it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = kValues[static_cast<uint8_t>(c)];
    if (v < 0) return std::nullopt;
    // At most 13 bits are pending after any character, so keeping 14 is enough. Example: "AQ"
    // gives 12 bits, emits byte 1 and leaves 4 zero bits, so it is accepted; "AB" leaves the low
    // bit set and is refused.
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0x3FFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits of the last character must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace velmora::cloud
