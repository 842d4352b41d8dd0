#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

// A semantic version: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build metadata.
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // kept, but never part of the order
};

// Strict reading; leading "v" characters are ignored.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive. Build metadata does not count.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether two texts name one version (a signature's and the release's, say): equal in precedence
// (major, minor, patch, pre-release). Anything unreadable does not match.
bool same_version(std::string_view a, std::string_view b);

}  // namespace velmora::update
