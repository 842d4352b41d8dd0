#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// The separator of the executable search path on this system.
inline constexpr char kPathListSeparator = ':';

// The new value of PATH with `folder` in front, or nothing when a piece of `old_path` already
// names it. Pieces are compared whole, ASCII letters without regard to case, nothing trimmed.
std::optional<std::string> path_with_folder_first(std::string_view old_path,
                                                  std::string_view folder, char separator);

// Puts an existing folder at the front of PATH unless PATH already lists it. Never fails.
void prepend_to_path(const std::filesystem::path& folder, char separator = kPathListSeparator);

}  // namespace velmora::shell
