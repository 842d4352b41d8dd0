#include "cloud/upload.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "cloud/api.h"
#include "cloud/base64url.h"
#include "cloud/commands.h"
#include "cloud/device_key.h"
#include "cloud/line_reader.h"
#include "cloud/service_client.h"
#include "cloud/stored.h"
#include "cloud/upload_state.h"
#include "common/files.h"
#include "common/folder_guard.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

constexpr const char* kNoFolderText = "Nie ma takiego katalogu paczki.";
constexpr const char* kUploadUnpairedText = "Najpierw polacz vevudizizu z lecznica.";
constexpr const char* kNoManifestText =
    "W katalogu nie ma manifest.json: najpierw przygotuj paczke.";
constexpr const char* kCountMismatchText =
    "Plik {} nie zgadza sie z manifest.json (rekordow w pliku: {}, w manifescie: {}): ekstrakcja "
    "nie zostala dokonczona. Uruchom ekstrakcje jeszcze raz, a potem wyslij paczke.";
// A manifest holds counts and marks of a few dozen entities: a few KiB.
constexpr size_t kManifestLimit = 1024 * 1024;

// A reply's count as a signed 64-bit integer: 0 when absent, not an integer or above the range.
int64_t reply_count(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  if (it == reply.end()) return 0;
  return json_int64(*it).value_or(0);
}

// Sums of the service's counts stay at the ends of the range instead of wrapping.
void add_to(std::map<std::string, int64_t>& sums, const std::string& entity, int64_t value) {
  int64_t& sum = sums[entity];
  if (__builtin_add_overflow(sum, value, &sum)) {
    sum = value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
}

// The pass key of a bundle file, as the manifest's counts name it.
std::string_view pass_key(const UploadFile& row) {
  return row.file.substr(0, row.file.size() - std::string_view(".ndjson").size());
}

// Lines of each file whose pass the manifest counts, by entity. A file must hold exactly the
// records its pass wrote (a missing one holds none): a run stopped midway leaves files cut short
// beside an older manifest, and completing the package with that manifest's marks would skip the
// lost records in every later incremental run. Checked before anything is sent, so that such a
// folder opens no package and leaves upload.json as it was. A file the manifest does not count
// (its pass failed or did not run) is sent as it is.
Result<std::map<std::string, int64_t>> check_counts(const std::filesystem::path& dir,
                                                    const Json& manifest) {
  std::map<std::string, int64_t> totals;
  auto counts = manifest.is_object() ? manifest.find("counts") : manifest.end();
  if (counts == manifest.end() || !counts->is_object()) return totals;
  for (const auto& row : kUploadFiles) {
    auto expected = counts->find(std::string(pass_key(row)));
    if (expected == counts->end()) continue;
    const auto path = dir / row.file;
    std::error_code ec;
    int64_t lines = 0;
    if (std::filesystem::is_regular_file(path, ec)) lines = VV_TRY(count_records(path));
    if (json_int64(*expected) != lines) {
      return fail(fill(kCountMismatchText, row.file, lines, to_compact(*expected)));
    }
    totals[std::string(row.entity)] = lines;
  }
  return totals;
}

class Upload {
 public:
  Upload(App& app, std::filesystem::path dir, ServiceClient service, UploadState& state)
      : app_(app), dir_(std::move(dir)), service_(std::move(service)), state_(state) {}

  // Every request asks for the token afresh: it is cached, and a long upload outlives it.
  Result<Json> post(std::string path, std::string body,
                    LimitCounts limit_counts = LimitCounts::WholeRequest) {
    return service_.send_json({.method = "POST",
                               .path = std::move(path),
                               .body = std::move(body),
                               .limit_counts = limit_counts});
  }

  Result<std::string> create_package(const Json& manifest) {
    Json body = Json::object();
    body["externalId"] = state_.external_id;
    body["manifest"] = manifest;
    body["mode"] = reply_text(manifest, "mode").value_or("full");
    body["schemaVersion"] = reply_text(manifest, "schema_version").value_or("0.1");
    body["sourceSystem"] = reply_text(manifest, "source_system").value_or("ostrevo");
    auto reply = VV_TRY(post("/v1/import/packages", to_compact(sorted_keys(body))));
    auto id = reply_text(reply, "id");
    if (!id) return fail(kNoPackageIdText);
    report_.package_id = *id;
    package_path_ = "/v1/import/packages/" + encode_path_segment(*id);
    return *id;
  }

  Result<void> complete(const Json& manifest) {
    const Json* marks = nullptr;
    if (manifest.is_object()) {
      if (auto it = manifest.find("high_water_marks"); it != manifest.end()) marks = &*it;
    }
    Json body = Json::object();
    body["highWater"] = marks ? keep_string_entries(*marks) : Json::object();
    VV_TRY(post(package_path_ + "/complete", to_compact(body)));
    return {};
  }

  void list_not_supported() {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      auto name = utf8_lossy(it->path().filename().native());
      if (!name.ends_with(".ndjson")) continue;
      bool sent = std::any_of(std::begin(kUploadFiles), std::end(kUploadFiles),
                              [&](const UploadFile& f) { return f.file == name; });
      if (!sent) report_.not_supported.push_back(std::move(name));
    }
    std::sort(report_.not_supported.begin(), report_.not_supported.end());
  }

  // `counted`: the lines of the files already counted, by entity.
  Result<void> send_files(const std::map<std::string, int64_t>& counted) {
    int steps = count_present_files(dir_);
    int step = 0;
    for (const auto& row : kUploadFiles) {
      auto path = dir_ / row.file;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      auto known = counted.find(std::string(row.entity));
      auto total = known != counted.end() ? known->second : VV_TRY(count_records(path));
      VV_TRY(send_file(row, path, total, ++step, steps));
    }
    return {};
  }

  UploadReport take_report() { return std::move(report_); }

 private:
  struct FileProgress {
    std::string entity;
    int64_t total;
    int step;
    int steps;
  };

  void progress(const FileProgress& file, int64_t done, const char* phase) {
    Json payload = Json::object();
    payload["entity"] = file.entity;
    payload["done"] = done;
    payload["total"] = file.total;
    payload["step"] = file.step;
    payload["steps"] = file.steps;
    payload["phase"] = phase;
    app_.emit("upload:progress", payload);
  }

  Result<void> send_file(const UploadFile& row, const std::filesystem::path& path, int64_t total,
                         int step, int steps) {
    FileProgress file{std::string(row.entity), total, step, steps};
    progress(file, 0, "start");

    auto found = state_.done.find(file.entity);
    int64_t accepted = found == state_.done.end() ? 0 : found->second;
    auto reader = LineReader::open(path);
    if (!reader) return fail(fill("Nie moge otworzyc {}: {}", row.file, reader.error()));

    ChunkStream chunks(std::move(reader).value(), std::string(row.file), file.entity, accepted);
    int64_t records_done = 0;
    for (;;) {
      ChunkPiece piece = chunks.next();
      for (auto& error : piece.errors) report_.errors.push_back(std::move(error));
      if (piece.kind == ChunkPiece::Kind::Failed) return fail(std::move(piece.failure));
      if (piece.kind == ChunkPiece::Kind::End) break;
      if (auto sent = send_chunk(file.entity, piece.seq, std::move(piece.body), accepted); !sent) {
        return sent;
      }
      state_.done[file.entity] = piece.seq + 1;
      save_upload_state(dir_, state_, StateSave::AfterChunk);
      records_done += static_cast<int64_t>(piece.records);
      if (piece.by_cap) progress(file, records_done, "chunk");
    }
    report_.sent[file.entity] = records_done;
    progress(file, records_done, "done");
    return {};
  }

  // Posts one chunk unless an earlier run got it through.
  Result<void> send_chunk(const std::string& entity, int64_t seq, std::string body,
                          int64_t accepted) {
    if (seq < accepted) return {};
    // A chunk of 1.2 MB takes minutes on a slow uplink: only a stall ends it.
    auto reply = VV_TRY(post(package_path_ + "/chunks", std::move(body), LimitCounts::Stalls));
    add_to(report_.created, entity, reply_count(reply, "created"));
    add_to(report_.updated, entity, reply_count(reply, "updated"));
    add_to(report_.skipped, entity, reply_count(reply, "skipped"));
    if (auto errors = reply.is_object() ? reply.find("errors") : reply.end();
        reply.is_object() && errors != reply.end() && errors->is_array()) {
      std::size_t taken = 0;
      for (const auto& error : *errors) {
        if (taken++ == 20) break;
        report_.errors.push_back(fill("{} {}: {}", entity,
                                      reply_text(error, "sourceId").value_or("?"),
                                      reply_text(error, "reason").value_or("nieznany powod")));
      }
    }
    return {};
  }

  App& app_;
  std::filesystem::path dir_;
  ServiceClient service_;
  UploadState& state_;
  std::string package_path_;
  UploadReport report_;
};

}  // namespace

Json keep_string_entries(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  std::map<std::string, std::string> texts;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_string()) texts[it.key()] = it.value().get<std::string>();
  }
  for (auto& [key, text] : texts) out[key] = std::move(text);
  return out;
}

int count_present_files(const std::filesystem::path& dir) {
  int present = 0;
  for (const auto& row : kUploadFiles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / row.file, ec)) ++present;
  }
  return present;
}

Result<int64_t> count_records(const std::filesystem::path& path) {
  auto reader = LineReader::open(path);
  if (!reader) return fail(fill("Nie moge otworzyc {}: {}", path.string(), reader.error()));
  int64_t count = 0;
  for (;;) {
    auto line = reader->next();
    if (!line || !*line) break;
    if (!trim(**line).empty()) ++count;
  }
  return count;
}

Json upload_report_to_json(const UploadReport& report) {
  auto counts = [](const std::map<std::string, int64_t>& map) {
    Json out = Json::object();
    for (const auto& [entity, n] : map) out[entity] = n;
    return out;
  };
  Json out = Json::object();
  out["ok"] = report.errors.empty();
  out["packageId"] = report.package_id;
  out["sent"] = counts(report.sent);
  out["created"] = counts(report.created);
  out["updated"] = counts(report.updated);
  out["skipped"] = counts(report.skipped);
  out["notSupported"] = report.not_supported;
  out["errors"] = report.errors;
  return out;
}

Result<UploadReport> upload_package(App& app, const std::filesystem::path& dir, Clock& clock,
                                    std::chrono::milliseconds limit) {
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return fail(kNoFolderText);
  // Two uploads of one folder would send its chunks twice and overwrite each other's state.
  auto claim = VV_TRY(claim_folder(dir, FolderUse::Upload));

  Stored stored = load_stored(app);
  if (!stored.connector_id) return fail(kUploadUnpairedText);

  // Read as a settings file: never through a link, never waiting on a FIFO, never held whole
  // beyond what a manifest can be. Any of these is no manifest of ours.
  auto manifest_file = read_settings_file(dir / "manifest.json", kManifestLimit);
  if (!manifest_file.ok() || !is_valid_utf8(manifest_file.bytes)) return fail(kNoManifestText);
  auto manifest = parse_json(manifest_file.bytes, DuplicateKeys::KeepLast);
  if (!manifest) return fail(fill("Nieczytelny manifest: {}", manifest.error()));
  auto counted = VV_TRY(check_counts(dir, *manifest));

  UploadState state = load_upload_state(dir);
  auto extracted_at = reply_text(*manifest, "extracted_at");
  if (state.extracted_at != extracted_at) state = UploadState{.extracted_at = extracted_at};
  if (state.external_id.empty()) {
    auto bytes = VV_TRY(random_bytes(16));
    state.external_id = hex_lower(bytes);
  }

  auto service = VV_TRY(ServiceClient::create(app, std::move(stored), clock, limit));
  Upload upload(app, dir, std::move(service), state);

  auto package_id = VV_TRY(upload.create_package(*manifest));
  state.package_id = package_id;
  save_upload_state(dir, state);

  upload.list_not_supported();
  VV_TRY(upload.send_files(counted));
  VV_TRY(upload.complete(*manifest));
  return upload.take_report();
}

Answer cloud_upload(App& app, const Json& dir) {
  auto report = VV_TRY(upload_package(app, read_text_arg(dir)));
  return upload_report_to_json(report);
}

}  // namespace velmora::cloud
