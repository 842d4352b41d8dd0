// Feeds arbitrary manifests to the update manifest reader.
#include "fuzz_check.h"
#include "update/manifest.h"

using namespace velmora;
using namespace velmora::update;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  // The same text is tried with http both allowed and refused. Whenever the reader refuses the
  // manifest, it must give a non-empty reason.
  for (bool allow_http : {false, true}) {
    auto release = parse_manifest(text, allow_http);
    if (!release) check(!release.error().empty());
  }
  return 0;
}
