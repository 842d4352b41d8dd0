#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// upload.json in a bundle folder: what earlier uploads of the folder got through.
namespace velmora::cloud {

inline constexpr const char* kUploadStateFile = "upload.json";

struct UploadState {
  std::string external_id;                // 32 lower-case hex digits; empty until made
  std::optional<std::string> package_id;  // the id of the last package creation
  // Entity word to one more than the seq of the last chunk sent or skipped.
  std::map<std::string, int64_t> done;
  // The manifest's `extracted_at` of the bundle these counts belong to: a new extraction into
  // the folder has other records, so its upload must not skip chunks by the old counts.
  std::optional<std::string> extracted_at;
};

// The state of upload.json; anything missing, unreadable or malformed gives the empty state.
UploadState load_upload_state(const std::filesystem::path& dir);
// Replaces upload.json atomically; a failure is ignored (the next run only sends more again).
// Only a durable save survives a power cut: the first one of a run, which fixes the external id,
// is; the saves after each chunk are not, as an older count only sends a chunk again into the
// same package, which takes it in its old place.
enum class StateSave { Durable, AfterChunk };
void save_upload_state(const std::filesystem::path& dir, const UploadState& state,
                       StateSave save = StateSave::Durable);

std::string serialize_upload_state(const UploadState& state);

}  // namespace velmora::cloud
