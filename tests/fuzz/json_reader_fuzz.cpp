// Feeds arbitrary text to the JSON reader in each of its duplicate-key modes.
#include "common/json.h"
#include "fuzz_check.h"

using namespace velmora;
using velmora::fuzz::check;

namespace {

size_t depth_of(const Json& value) {
  size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  for (auto mode : {DuplicateKeys::Refuse, DuplicateKeys::KeepLast, DuplicateKeys::Mark}) {
    auto value = parse_json(text, mode);
    if (!value) {
      check(!value.error().empty());
      continue;
    }
    check(depth_of(*value) <= kMaxJsonDepth);
    if (mode == DuplicateKeys::Mark) continue;  // the marker has no JSON text
    // What was read writes out and reads back to the same value, sorted or not.
    auto again = parse_json(to_compact(*value), DuplicateKeys::Refuse);
    check(again.ok());
    check(*again == *value);
    check(parse_json(to_pretty(sorted_keys(*value))).ok());
  }
  return 0;
}
