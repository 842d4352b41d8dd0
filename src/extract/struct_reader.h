#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velmora::extract {

// The shape of a settings struct that the pages send as an object or as an array in declared
// order. Required fields come first.
struct StructShape {
  std::string_view name;  // "ConnConfig"
  std::initializer_list<std::string_view> fields;
  std::size_t required_in_object;
  std::size_t required_in_array;
};

// The value of each field in declared order, nullptr where it is absent. Refusals throw ArgError
// with the JSON reader's texts ("missing field `{}`", "invalid length ..., expected struct {}
// with {} elements", "invalid type: ..., expected struct {}"). Keys of other names are ignored.
std::vector<const Json*> read_struct_fields(const Json& value, const StructShape& shape);

}  // namespace velmora::extract
