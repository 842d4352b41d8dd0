#pragma once

#include <string>
#include <string_view>

#include "common/app.h"

namespace velmora::update {

// True when the computer follows the "dev" update channel: a stored update_channel of "dev" or
// "stable" decides; otherwise stable only when the API address names the production host.
bool is_dev_channel(const App& app);

// The host part of an address as the channel rule cuts it: no scheme, path, user, port; lower case.
std::string channel_host(std::string_view address);

}  // namespace velmora::update
