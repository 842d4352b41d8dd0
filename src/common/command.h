#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace velmora {

// What a page command answers: a JSON value, or a text that the page shows unchanged.
using Answer = Result<Json>;

// Thrown by an argument reader when a value cannot be converted; the router turns it into
// "invalid args `{name}` for command `{command}`: {description}" and the body does not run.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Readers of one argument value (the value is present). They throw ArgError.
std::string read_text_arg(const Json& value);
uint16_t read_u16_arg(const Json& value);
uint32_t read_u32_arg(const Json& value);
int64_t read_i64_arg(const Json& value);
bool read_bool_arg(const Json& value);
// Null reads as nothing, anything else as a text.
std::optional<std::string> read_optional_text_arg(const Json& value);

// Describes a value the way the readers' error texts do: `string "abc"`, `integer 70000`, ...
std::string describe_json_value(const Json& value);

}  // namespace velmora
