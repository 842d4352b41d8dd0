#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Objects keep the order in which keys were inserted: records with a declared layout are built
// key by key in that order, and answers cross to the pages as text so the order survives.
using Json = nlohmann::ordered_json;

enum class DuplicateKeys { Refuse, KeepLast };

// Reads exactly one JSON value, white space allowed around it. Integers stay int64 or uint64,
// numbers with a fraction or exponent are doubles. With Refuse, an object that names a key twice
// (at any depth) is an error. The error text describes what was wrong and where.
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
