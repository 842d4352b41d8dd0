// Feeds arbitrary file content to the reader of fiscal.json.
#include "common/json.h"
#include "fiscal/fiscal_config.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::fiscal;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = parse_json(fuzz::as_text(data, size), DuplicateKeys::Mark);
  if (!json) return 0;
  auto config = read_fiscal_config(*json);
  if (!config) return 0;
  // What was read is saved and read back, and saving that gives the same file.
  const std::string text = fiscal_config_file_text(*config);
  auto saved = parse_json(text);
  check(saved.ok());
  auto again = read_fiscal_config(*saved);
  check(again.ok() && fiscal_config_file_text(*again) == text);
  return 0;
}
