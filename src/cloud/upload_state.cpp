/*
 * Loads and saves upload.json, the per-folder record that lets a later upload go on where an
 * earlier one stopped. load_upload_state reads the file with a 1 MiB cap and refuses duplicate
 * keys; read_state then checks the type of each known key. A failure at any of these steps gives a
 * default UploadState, so a damaged file only means chunks are sent again. save_upload_state
 * writes the text from serialize_upload_state, and StateSave picks between a durable flush and a
 * plain rename.
 */
#include "cloud/upload_state.h"

#include "common/files.h"
#include "common/json.h"

namespace velmora::cloud {
namespace {

// Null for a missing or malformed file, else the state.
std::optional<UploadState> read_state(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  UploadState state;
  // Unknown keys are ignored. A known key of the wrong type rejects the whole file, so no partial
  // counts are kept.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    if (it.key() == "external_id") {
      if (!v.is_string()) return std::nullopt;
      state.external_id = v.get<std::string>();
    } else if (it.key() == "package_id") {
      if (!v.is_null() && !v.is_string()) return std::nullopt;
      if (v.is_string()) state.package_id = v.get<std::string>();
    } else if (it.key() == "done") {
      if (!v.is_object()) return std::nullopt;
      for (auto e = v.begin(); e != v.end(); ++e) {
        // Each count must read as a 64-bit integer. For example, "visit": 3 sets done["visit"] to
        // 3, while the text "3" rejects the file.
        auto count = json_int64(e.value());
        if (!count) return std::nullopt;
        state.done[e.key()] = *count;
      }
    } else if (it.key() == "extracted_at") {
      if (!v.is_null() && !v.is_string()) return std::nullopt;
      if (v.is_string()) state.extracted_at = v.get<std::string>();
    }
  }
  return state;
}

}  // namespace

UploadState load_upload_state(const std::filesystem::path& dir) {
  // Not through a link, never blocking on a pipe, and no larger than a state can be.
  auto file = read_settings_file(dir / kUploadStateFile, 1024 * 1024);
  if (!file.ok()) return {};
  auto json = parse_json(file.bytes, DuplicateKeys::Refuse);
  if (!json) return {};
  return read_state(*json).value_or(UploadState{});
}

std::string serialize_upload_state(const UploadState& state) {
  Json out = Json::object();
  out["external_id"] = state.external_id;
  out["package_id"] = or_null(state.package_id);
  Json done = Json::object();
  for (const auto& [entity, count] : state.done) done[entity] = count;
  out["done"] = std::move(done);
  out["extracted_at"] = or_null(state.extracted_at);
  return to_pretty(out);
}

void save_upload_state(const std::filesystem::path& dir, const UploadState& state, StateSave save) {
  (void)write_file(dir / kUploadStateFile, serialize_upload_state(state), 0666,
                   save == StateSave::Durable ? Flush::Durable : Flush::RenameOnly);
}

}  // namespace velmora::cloud
