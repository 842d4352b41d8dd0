#include "extract/photo_files.h"

#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace velmora::extract {

std::string_view image_extension(std::string_view b) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() <= 3) return "bin";
  if (at(0) == 0xFF) return at(1) == 0xD8 && at(2) == 0xFF ? "jpg" : "bin";
  if (b.size() >= 9 && b.substr(0, 4) == "\x89PNG") return "png";
  return "bin";
}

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

Result<void> write_animal_photo(const Row& row, HookContext& ctx) {
  if (!ctx.enabled || ctx.column < 0) return {};
  auto bytes = row.optional_bytes(ctx.column);
  if (!bytes) return std::move(bytes).take_error();
  if (!*bytes || (*bytes)->empty()) return {};
  std::string_view ext = image_extension(**bytes);
  std::string stem = sanitize_asset_name(ctx.source_id);
  std::string name = fill("{}.{}", stem, ext);
  for (int n = stem.empty() ? 1 : 2; stem.empty() || ctx.used_names.count(name); ++n) {
    name = fill("{}_{}.{}", stem, n, ext);
    if (!ctx.used_names.count(name)) break;
  }
  std::filesystem::path dir = ctx.output_dir / "assets" / "animals";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (auto written = write_file(dir / name, **bytes); !written) return written;
  ctx.used_names.insert(name);
  ctx.values[0] = "assets/animals/" + name;
  return {};
}

}  // namespace velmora::extract
