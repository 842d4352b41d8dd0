// Feeds arbitrary file content to the reader of update.json.
#include "fuzz_check.h"
#include "update/persisted.h"

using namespace velmora;
using namespace velmora::update;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Persisted read = parse_persisted(fuzz::as_text(data, size));
  // What was read is saved and read back unchanged.
  check(parse_persisted(persisted_to_text(read)) == read);
  return 0;
}
