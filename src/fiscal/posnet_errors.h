#pragma once

#include <string>
#include <string_view>

namespace velmora::fiscal {

// The user's text for the error code of a refused Posnet command (codes compared as text).
std::string posnet_error_text(std::string_view code);
// The text for a refusal that names no code.
std::string posnet_error_text_without_code();

}  // namespace velmora::fiscal
