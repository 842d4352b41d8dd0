#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace velmora {

namespace detail {
template <class T>
void append_value(std::string& out, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<T, char>) {
    out += value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    out += std::to_string(value);
  } else {
    std::ostringstream s;
    s << value;
    out += s.str();
  }
}
}  // namespace detail

// Fills each "{}" of the pattern with the next value, left to right (no std::format on GCC 12).
// Surplus "{}" stay as they are; surplus values are dropped.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  auto put_next = [&](const auto& value) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out += pattern.substr(0, at);
    detail::append_value(out, value);
    pattern.remove_prefix(at + 2);
  };
  (put_next(args), ...);
  out += pattern;
  return out;
}

// White space as Unicode's White_Space property has it, for UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Replaces invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view text);
std::string ascii_lower(std::string_view text);
// The text cut to at most `max_bytes` bytes at a code point boundary, with "…" after a cut, so
// that an outside text quoted in a message stays short enough to show.
std::string shorten_text(std::string_view text, size_t max_bytes);

// One code point of UTF-8 text at a byte offset; an invalid sequence gives U+FFFD with length 1.
struct CodePoint {
  char32_t value;
  size_t length;
};
CodePoint code_point_at(std::string_view text, size_t at);

}  // namespace velmora
