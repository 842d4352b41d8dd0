#include "extract/photo_files.h"

namespace velmora::extract {

std::string_view image_extension(std::string_view b) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() <= 3) return "bin";
  if (at(0) == 0xFF) return at(1) == 0xD8 && at(2) == 0xFF ? "jpg" : "bin";
  if (b.size() >= 9 && b.substr(0, 4) == "\x89PNG") return "png";
  return "bin";
}

Result<void> write_animal_photo(const Row& row, HookContext& ctx) {
  if (!ctx.enabled || ctx.column < 0) return {};
  // Read into the space of the previous photo: a fresh one each time would be taken from the
  // system and handed back, photo after photo.
  std::string& photo = ctx.bytes;
  if (!VV_TRY(row.read_bytes(ctx.column, photo)) || photo.empty()) return {};
  auto path = VV_TRY(write_asset(ctx, "assets/animals", sanitize_asset_name(ctx.source_id),
                                 image_extension(photo), bytes_content(photo)));
  ctx.values[0] = std::move(path);
  return {};
}

}  // namespace velmora::extract
