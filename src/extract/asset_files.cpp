#include "extract/asset_files.h"

#include <system_error>

#include "common/text.h"

namespace velmora::extract {

std::string sanitize_asset_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // one "_" per character, not per UTF-8 byte
      out += '_';
    }
  }
  return out;
}

Result<std::string> write_asset(HookContext& ctx, std::string_view folder, std::string_view stem,
                                std::string_view ext, const FileFill& content) {
  std::string name = fill("{}.{}", stem, ext);
  for (int n = stem.empty() ? 1 : 2; stem.empty() || ctx.used_names.count(name); ++n) {
    name = fill("{}_{}.{}", stem, n, ext);
    if (!ctx.used_names.count(name)) break;
  }
  std::filesystem::path dir = ctx.output_dir / std::filesystem::path(folder);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // Written beside and renamed, so a stopped run never leaves a part of a file under the name
  // of a whole one. Not flushed to the disk: two flushes per photo made most of the run on a
  // busy disk, and the bundle, like its NDJSON files, is made again by the next run.
  VV_TRY(replace_file(dir / name, content, 0666, Flush::RenameOnly));
  ctx.used_names.insert(name);
  return fill("{}/{}", folder, name);
}

}  // namespace velmora::extract
