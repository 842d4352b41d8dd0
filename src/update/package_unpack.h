#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velmora::update {

// A signed application folder is far smaller; more than this unpacked is not one of ours.
inline constexpr uint64_t kMaxUnpackedBytes = 1ull << 30;
inline constexpr uint64_t kMaxPackageEntries = 100'000;

// Unpacks a tar.gz held in memory into `into`, an empty folder. Only plain files and folders
// whose paths stay inside the package are accepted; links, devices, absolute paths and ".."
// refuse the whole package. Modes are reduced to 0755 or 0644 (folders 0755).
Result<void> unpack_package(std::string_view package, const std::filesystem::path& into,
                            uint64_t max_unpacked_bytes = kMaxUnpackedBytes);

}  // namespace velmora::update
