#pragma once

#include <string>

namespace velmora::shell {

// The application configuration fixed at build time, as JSON text (App::app_config_text).
const std::string& app_config_text();

}  // namespace velmora::shell
