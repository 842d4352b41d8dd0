#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

// minisign signatures: Ed25519, either over the BLAKE2b-512 hash of the file ("ED") or over the
// file itself ("Ed"), plus a global signature over the signature and its trusted comment.
namespace velmora::update {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// The configured key: base64 of a minisign public-key file (comment line, key line).
Result<MinisignKey> parse_minisign_public_key(std::string_view configured);

// Checks a .minisig text (given as base64 of the whole text) against the file. Succeeds with the
// trusted comment, which has passed the global signature check. Anything unexpected fails.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view file,
                                    std::string_view signature_base64);

// The value of the one tab-separated "version:" field of a trusted comment.
Result<std::string> signed_version_field(std::string_view trusted_comment);

// The whole check of a package: signature, then (when demanded) the signed version.
Result<void> verify_package(const MinisignKey& key, std::string_view package,
                            std::string_view signature_base64, std::string_view release_version,
                            bool require_signed_version);

}  // namespace velmora::update
