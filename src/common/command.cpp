#include "common/command.h"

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

uint16_t read_u16_arg(const Json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    if (value.is_number_unsigned() ? value.get<uint64_t>() <= 65535
                                   : (value.get<int64_t>() >= 0 && value.get<int64_t>() <= 65535)) {
      return static_cast<uint16_t>(value.get<int64_t>());
    }
    throw ArgError(fill("invalid value: {}, expected u16", describe_json_value(value)));
  }
  throw ArgError(fill("invalid type: {}, expected u16", describe_json_value(value)));
}

bool read_bool_arg(const Json& value) {
  if (!value.is_boolean()) {
    throw ArgError(fill("invalid type: {}, expected a boolean", describe_json_value(value)));
  }
  return value.get<bool>();
}

}  // namespace velmora
