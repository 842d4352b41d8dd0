/*
 * Converts JSON argument values of page commands into typed values, throwing ArgError with a text
 * that names the value's kind and what was expected. describe_json_value builds the value part of
 * every such text. The integer readers share one range-checking template, and
 * read_optional_text_arg maps null to nothing before handing the value to the text reader.
 */
#include "common/command.h"

#include <limits>

#include "common/text.h"

namespace velmora {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fill("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fill("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fill("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fill("floating point `{}`", to_compact(value));
    case Json::value_t::string: return fill("string {}", to_compact(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string read_text_arg(const Json& value) {
  if (!value.is_string()) {
    throw ArgError(fill("invalid type: {}, expected a string", describe_json_value(value)));
  }
  return value.get<std::string>();
}

namespace {

// An integer in [min, max], named `what` in the error texts ("u16", "i64", ...).
template <class T>
T read_integer_arg(const Json& value, std::string_view what) {
  // An unsigned JSON number is compared as uint64_t, so a value above T's max falls through to the
  // invalid value error: 70000 as u16 fails, 65535 passes.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(value.get<uint64_t>());
    }
  } else if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    // A negative value only has to clear T's minimum, which is 0 for an unsigned T, so -1 as u32
    // fails. A non-negative value is checked against max as uint64_t, which avoids a
    // signed-unsigned comparison.
    if (v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        (v < 0 ||
         static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(v);
    }
  } else {
    // Anything that is not an integer, a float or a string for instance, is a type error rather
    // than a value error.
    throw ArgError(fill("invalid type: {}, expected {}", describe_json_value(value), what));
  }
  throw ArgError(fill("invalid value: {}, expected {}", describe_json_value(value), what));
}

}  // namespace

uint16_t read_u16_arg(const Json& value) { return read_integer_arg<uint16_t>(value, "u16"); }
uint32_t read_u32_arg(const Json& value) { return read_integer_arg<uint32_t>(value, "u32"); }
int64_t read_i64_arg(const Json& value) { return read_integer_arg<int64_t>(value, "i64"); }

bool read_bool_arg(const Json& value) {
  if (!value.is_boolean()) {
    throw ArgError(fill("invalid type: {}, expected a boolean", describe_json_value(value)));
  }
  return value.get<bool>();
}

std::optional<std::string> read_optional_text_arg(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_text_arg(value);
}

}  // namespace velmora
