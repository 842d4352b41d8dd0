/*
 * Maps a settings value sent either as an object or as an array onto the shape's declared field
 * order, with one pointer per field. Objects are matched by key. Arrays are matched by position,
 * and their length must lie between required_in_array and the number of fields. The pointers point
 * into `value` and stay valid only while it lives.
 */
#include "extract/struct_reader.h"

#include "common/command.h"
#include "common/text.h"

namespace velmora::extract {

std::vector<const Json*> read_struct_fields(const Json& value, const StructShape& shape) {
  std::vector<const Json*> out;
  out.reserve(shape.fields.size());
  if (value.is_object()) {
    std::size_t i = 0;
    for (std::string_view field : shape.fields) {
      auto it = value.find(std::string(field));
      // `i` is the declared position, so only the leading fields are required. With fields a, b, c
      // and two of them required, a missing c gives nullptr, but a missing b throws.
      if (it == value.end() && i < shape.required_in_object) {
        throw ArgError(fill("missing field `{}`", field));
      }
      out.push_back(it == value.end() ? nullptr : &*it);
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    std::size_t n = value.size();
    if (n < shape.required_in_array) {
      throw ArgError(fill("invalid length {}, expected struct {} with {} elements", n, shape.name,
                          shape.fields.size()));
    }
    if (n > shape.fields.size()) {
      throw ArgError(fill("invalid length {}, expected fewer elements in array", n));
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      // A short array leaves its trailing fields as nullptr.
      out.push_back(i < n ? &value[i] : nullptr);
    }
    return out;
  }
  throw ArgError(
      fill("invalid type: {}, expected struct {}", describe_json_value(value), shape.name));
}

}  // namespace velmora::extract
