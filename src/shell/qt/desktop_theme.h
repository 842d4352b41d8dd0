#pragma once

#include <cstdint>
#include <optional>

namespace velmora::shell {

// The desktop portal's colour scheme (0 no preference, 1 dark, 2 light), when a session bus
// with the portal answers.
std::optional<uint32_t> portal_color_scheme();

}  // namespace velmora::shell
