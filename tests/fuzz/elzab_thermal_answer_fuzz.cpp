// Feeds arbitrary printer answers to the Elzab Thermal answer readers and checks what they
// promise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fiscal/elzab_thermal_protocol.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::fiscal;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view received = fuzz::as_text(data, size);

  // The log line is printable ASCII whatever came.
  for (char c : elzab_thermal_frame_text(received)) check(c >= 32 && c <= 126);

  // Failure texts reach the pages through JSON: they must be valid UTF-8. Success needs an
  // error number, and only error 0 is success.
  auto number = elzab_thermal_error_number(received);
  auto answer = elzab_thermal_read_answer(received);
  if (!number) {
    check(!answer.ok() && answer.error() == number.error());
    check(is_valid_utf8(number.error()));
  } else {
    check(utf8_lossy(received).find("#E") != std::string::npos);
    check(answer.ok() == (*number == 0));
    if (!answer.ok()) check(is_valid_utf8(answer.error()));
  }

  // The receipt number travels to the service as JSON text: valid, trimmed, one piece.
  if (auto receipt = elzab_thermal_receipt_number(received)) {
    check(!receipt->empty() && is_valid_utf8(*receipt));
    check(receipt->find('/') == std::string::npos && trim(*receipt) == *receipt);
  }

  // Any number the printer can report reads back as itself after whatever came before.
  if (size >= 4) {
    uint32_t sent;
    std::memcpy(&sent, data, sizeof sent);
    std::string framed = "\x1bP1#E" + std::to_string(sent) + "\x1b\\";
    if (received.substr(4).find("#E") == std::string_view::npos &&
        received.substr(4).find('#') == std::string_view::npos) {
      auto read = elzab_thermal_error_number(std::string(received.substr(4)) + framed);
      check(read.ok() && *read == sent);
    }
  }
  return 0;
}
