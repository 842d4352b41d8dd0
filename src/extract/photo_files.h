#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// "jpg" for FF D8 FF, "png" for 89 50 4E 47 in 9 bytes or more, else "bin".
std::string_view image_extension(std::string_view bytes);

// One "_" for every character that is not an ASCII letter or digit.
std::string sanitize_asset_name(std::string_view text);

// The file hook of the animals pass: writes the row's photo under assets/animals/ and gives its
// path relative to the bundle. Names that would collide within one run (ids that differ only in
// replaced characters, or an empty id) get "_2", "_3", ... before the extension.
Result<void> write_animal_photo(const Row& row, HookContext& ctx);

}  // namespace velmora::extract
