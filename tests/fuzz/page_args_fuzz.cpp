// Feeds arbitrary argument objects, as a page sends them, to the argument readers of the
// commands: each value goes through every reader; a reader either converts it or refuses it
// with ArgError, and nothing else escapes.
#include "common/command.h"
#include "common/json.h"
#include "fiscal/fiscal_config.h"
#include "fuzz_check.h"

using namespace velmora;
using velmora::fuzz::check;

namespace {

template <class F>
void read_or_refuse(F&& read) {
  try {
    (void)read();
  } catch (const ArgError& e) {
    check(e.what()[0] != '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = parse_json(fuzz::as_text(data, size), DuplicateKeys::Refuse);
  if (!args || !args->is_object()) return 0;
  for (const auto& value : *args) {
    read_or_refuse([&] { return read_text_arg(value); });
    read_or_refuse([&] { return read_u16_arg(value); });
    read_or_refuse([&] { return read_u32_arg(value); });
    read_or_refuse([&] { return read_i64_arg(value); });
    read_or_refuse([&] { return read_bool_arg(value); });
    read_or_refuse([&] { return fiscal::deserialize_fiscal_config(value); });
    (void)describe_json_value(value);
  }
  return 0;
}
