// Feeds arbitrary file content to the reader of connector.json.
#include "cloud/stored.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::cloud;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stored = parse_stored(fuzz::as_text(data, size));
  if (!stored) return 0;
  // What was read is saved and read back unchanged.
  const std::string text = stored_to_text(*stored);
  auto again = parse_stored(text);
  check(again.ok() && stored_to_text(*again) == text);
  return 0;
}
