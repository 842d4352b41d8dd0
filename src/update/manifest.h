#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "update/release.h"

namespace velmora::update {

// A manifest is a few hundred bytes; anything near this is not one.
inline constexpr uint64_t kMaxManifestBytes = 1 << 20;

// This build's entries of a manifest's `platforms`, looked up in this order.
inline constexpr std::array<std::string_view, 2> kPlatformKeys = {"linux-x86_64-tar",
                                                                  "linux-x86_64"};
inline constexpr std::string_view kOsWord = "linux";

// Reads the release that a manifest offers this build. The package address must be https
// (http too when `allow_http`, for test builds).
Result<Release> parse_manifest(std::string_view text, bool allow_http);

}  // namespace velmora::update
