#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/api.h"
#include "cloud/chunk_stream.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

// Sending a bundle folder to the service: one import package, the records of five files in
// numbered chunks, and the completion with the manifest's high-water marks. upload.json in the
// folder lets a later run go on where an interrupted one stopped.
namespace velmora::cloud {

inline constexpr const char* kNoPackageIdText = "Serwer nie odeslal identyfikatora paczki.";

struct UploadFile {
  std::string_view file;
  std::string_view entity;
};
// The files that are sent, in this order, with the entity word that names them everywhere.
inline constexpr UploadFile kUploadFiles[] = {
    {"lookups.ndjson", "lookup"},         {"customers.ndjson", "customer"},
    {"price_items.ndjson", "price_item"}, {"animals.ndjson", "animal"},
    {"visits.ndjson", "visit"},
};

struct UploadReport {
  std::string package_id;
  std::map<std::string, int64_t> sent;  // records read, those of skipped chunks included
  std::map<std::string, int64_t> created;
  std::map<std::string, int64_t> updated;
  std::map<std::string, int64_t> skipped;
  std::vector<std::string> not_supported;
  std::vector<std::string> errors;
};

Json upload_report_to_json(const UploadReport& report);

// The whole upload of a bundle folder: the report, or the text of what stopped it. `limit` is
// each request's time limit; for a chunk it counts only a stall, so that a large chunk goes
// through a slow line.
Result<UploadReport> upload_package(App& app, const std::filesystem::path& dir,
                                    Clock& clock = system_clock(),
                                    std::chrono::milliseconds limit = kRequestLimit);

// How many of the five files exist in the folder as regular files.
int count_present_files(const std::filesystem::path& dir);
// Lines that are not blank; "Nie moge otworzyc {path}: {system text}".
Result<int64_t> count_records(const std::filesystem::path& path);
// The text-valued entries of an object, keys ascending; {} for anything else.
Json keep_string_entries(const Json& value);

}  // namespace velmora::cloud
