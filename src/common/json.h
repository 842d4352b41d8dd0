#pragma once

#include <nlohmann/json.hpp>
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

// A copy with the keys of every object, at every depth, in ascending byte order.
Json sorted_keys(const Json& value);

// Type names as used in reader error texts ("string", "integer", ...).
std::string json_type_name(const Json& value);

}  // namespace velmora
