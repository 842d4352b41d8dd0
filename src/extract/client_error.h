#pragma once

#include <string>
#include <string_view>

namespace velmora::extract {

// The text forms of a failure of the database layer; the client's own status vector is turned
// into "sql error {code}: {message}" by sql_error_text (fb_binding.h).
std::string io_error_text(std::string_view text);
std::string other_error_text(std::string_view text);

}  // namespace velmora::extract
