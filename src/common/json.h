#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Objects keep the order in which keys were inserted: records with a declared layout are built
// key by key in that order, and answers cross to the pages as text so the order survives.
using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by the reader.
inline constexpr std::size_t kMaxJsonDepth = 128;

// What the reader does with a key that an object names twice. Mark keeps the key with a value
// that no reader of a record accepts (a binary value, which JSON text cannot give): the repeat
// is refused where the key is read and ignored where the key is skipped.
enum class DuplicateKeys { Refuse, KeepLast, Mark };

// Reads exactly one JSON value, white space allowed around it. Integers stay int64 or uint64,
// numbers with a fraction or exponent are doubles. With Refuse, an object that names a key twice
// (at any depth) is an error. A byte-order mark, anything but white space after the value (a NUL
// byte included) and nesting deeper than kMaxJsonDepth are errors too. The error text describes
// what was wrong and where.
Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Refuse);

// Compact form: no white space, non-ASCII kept as UTF-8.
std::string to_compact(const Json& value);
// Pretty form: two-space indentation, "key": value, no newline after the last bracket.
std::string to_pretty(const Json& value);

// Appends `text` as a JSON string as to_compact writes it: quotation mark, backslash and the
// control characters escaped (\b \t \n \f \r, the rest as \u00xx), everything else as its
// UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);

// A copy with the keys of every object, at every depth, in ascending byte order.
Json sorted_keys(const Json& value);

// An optional's value, or null when it is empty.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An integer that fits in a signed 64-bit number; nothing for any other value (an unsigned one
// above the range included).
std::optional<int64_t> json_int64(const Json& value);

// Type names as used in reader error texts ("string", "integer", ...).
std::string json_type_name(const Json& value);

}  // namespace velmora
