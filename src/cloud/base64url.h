#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {

// Unpadded base64url (RFC 4648, URL-safe alphabet, no "=").
std::string base64url_encode(std::span<const uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The strict reader: only the URL-safe alphabet, no padding, and the unused low bits of the last
// character must be zero, so that every byte string has exactly one accepted text.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace velmora::cloud
