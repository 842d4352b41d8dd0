#pragma once

#include <string_view>

#include "common/result.h"
#include "extract/asset_files.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// "jpg" for FF D8 FF, "png" for 89 50 4E 47 in 9 bytes or more, else "bin".
std::string_view image_extension(std::string_view bytes);

// The file hook of the animals pass: writes the row's photo under assets/animals/ (write_asset)
// and gives its path relative to the bundle.
Result<void> write_animal_photo(const Row& row, HookContext& ctx);

}  // namespace velmora::extract
