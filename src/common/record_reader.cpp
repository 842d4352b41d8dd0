/*
 * Throws ArgError for each way a record, or a sequence of records, can fail to read, with texts in
 * the JSON reader's wording that describe the value, the struct or the lengths.
 */
#include "common/record_reader.h"

#include "common/text.h"

namespace velmora {

void refuse_record_type(const Json& value, std::string_view name) {
  throw ArgError(fill("invalid type: {}, expected struct {}", describe_json_value(value), name));
}

void refuse_short_record(std::size_t size, std::string_view name, std::size_t fields) {
  throw ArgError(
      fill("invalid length {}, expected struct {} with {} elements", size, name, fields));
}

// Names neither the struct nor its field count.
void refuse_long_record(std::size_t size) {
  throw ArgError(fill("invalid length {}, expected fewer elements in array", size));
}

void refuse_missing_field(std::string_view key) { throw ArgError(fill("missing field `{}`", key)); }

void refuse_not_sequence(const Json& value) {
  throw ArgError(fill("invalid type: {}, expected a sequence", describe_json_value(value)));
}

}  // namespace velmora
