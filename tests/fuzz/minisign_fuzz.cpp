// Feeds arbitrary signature files and public keys to the minisign readers. The input is split
// at its first NUL byte: before it the signature (as the manifest carries it, base64), after it
// the signed bytes. The key is a fixed valid one, and the input also goes in as a key.
#include "common/base64.h"
#include "fuzz_check.h"
#include "update/minisign.h"

using namespace velmora;
using namespace velmora::update;
using velmora::fuzz::check;

namespace {

MinisignKey fixed_key() {
  MinisignKey key;
  for (size_t i = 0; i < key.key_id.size(); ++i) key.key_id[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < key.public_key.size(); ++i) key.public_key[i] = static_cast<uint8_t>(i);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MinisignKey key = fixed_key();
  const auto input = fuzz::as_text(data, size);
  const auto split = input.find('\0');
  const auto signature = input.substr(0, split);
  const auto file = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  // No input is signed by the fixed key: every check fails closed.
  check(!verify_minisign(key, file, signature).ok());
  check(!verify_minisign(key, file, base64_encode(signature)).ok());
  check(!verify_package(key, file, base64_encode(signature), "1.0.0", true).ok());
  (void)signed_version_field(signature);
  (void)parse_minisign_public_key(signature);
  (void)parse_minisign_public_key(base64_encode(signature));
  return 0;
}
