// Feeds arbitrary printer answers to the Posnet reply reader and checks what it promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text.h"
#include "fiscal/posnet_protocol.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::fiscal;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view received = fuzz::as_text(data, size);

  // The log line is printable ASCII whatever came.
  for (char c : posnet_frame_text(received)) check(c >= 32 && c <= 126);

  auto outcome = posnet_read_reply(received);
  if (!outcome) {
    // Failure texts reach the pages through JSON: they must be valid UTF-8.
    check(is_valid_utf8(outcome.error()));
    return 0;
  }
  // An accepted answer framed again with the fields it gave reads back to the same fields.
  auto parsed = posnet_parse_reply(received);
  check(parsed.ok());
  for (const auto& [name, value] : parsed->fields) {
    check(name.size() == 2);
    check(name.find('\t') == std::string::npos && value.find('\t') == std::string::npos);
  }
  auto again = posnet_parse_reply(posnet_frame(parsed->name, parsed->fields));
  check(again.ok() && again->name == parsed->name && again->fields == parsed->fields);
  check(*outcome == parsed->fields);
  return 0;
}
