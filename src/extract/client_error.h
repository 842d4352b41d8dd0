#pragma once

#include <ibase.h>

#include <string>
#include <string_view>

#include "extract/fb_client.h"

namespace velmora::extract {

// The three text forms of a failure of the database layer.
// A status vector: "sql error {code}: {message}", each interpreted line followed by a line feed.
std::string sql_error_text(const FbApi& api, const ISC_STATUS* status);
std::string io_error_text(std::string_view text);
std::string other_error_text(std::string_view text);

}  // namespace velmora::extract
