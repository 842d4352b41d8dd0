#pragma once

#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// One "_" for every character that is not an ASCII letter or digit.
std::string sanitize_asset_name(std::string_view text);

// Writes one asset file of the bundle as "{stem}.{ext}" under `folder` (relative to the bundle,
// with forward slashes), creating the folder when needed and replacing the file atomically with
// what `content` writes: written beside it and renamed over it, not flushed to the disk. Names
// already given in this pass's run (or an empty stem) get "_2", "_3", ... before the extension,
// so no two rows share one file. Answers the path relative to the bundle.
Result<std::string> write_asset(HookContext& ctx, std::string_view folder, std::string_view stem,
                                std::string_view ext, const FileFill& content);

}  // namespace velmora::extract
