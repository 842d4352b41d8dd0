#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// The extension of the path's last component ("/" and "\" both separate) with A-Z lowered, or
// "bin" when the component has no dot or nothing follows its last one.
std::string attachment_extension(std::string_view path);

// The file hook of the attachments pass (hook columns PATH, LOCAL_PATH): copies the row's
// document to assets/documents/ as "{source_id}.{ext}" (write_asset) and gives its path relative
// to the bundle. The source is PATH, or LOCAL_PATH when PATH is blank. Only an absolute path that
// opens as a readable regular file outside the program's configuration folder is copied; any
// other source counts as missing. The extension is kept when it is 1 to 16 of a-z and 0-9, so a
// file name never carries what the database put there; else it is "bin".
Result<void> copy_attachment(const Row& row, HookContext& ctx);

}  // namespace velmora::extract
