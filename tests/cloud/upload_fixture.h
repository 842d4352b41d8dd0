#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cloud/upload.h"
#include "cloud_fixture.h"
#include "common/text.h"
#include "support/fake_import_api.h"

namespace velmora::cloud {

// A paired computer, the service's import endpoints and a bundle folder to fill.
class UploadTest : public CloudTest {
 public:
  UploadTest() { pair(); }
  ~UploadTest() override {
    service_.stop();  // a request still in flight must not reach import_ once it is gone
    EXPECT_TRUE(import_.faults().empty()) << testing::PrintToString(import_.faults());
  }

  std::filesystem::path bundle() const { return dir_.path() / "bundle"; }

  void write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(bundle());
    ASSERT_TRUE(write_file(bundle() / name, bytes).ok());
  }

  // A manifest as the extraction writes it, with these marks, this time and these counts.
  void write_manifest(const Json& marks = Json::object(),
                      const std::string& extracted_at = "2026-12-16T10:00:00Z",
                      const Json& counts = Json::object()) {
    Json m = Json::object();
    m["counts"] = counts;
    m["extracted_at"] = extracted_at;
    m["high_water_marks"] = marks;
    m["mode"] = "full";
    m["schema_version"] = "0.1";
    m["source_db_charset"] = "WIN1250";
    m["source_system"] = "ostrevo";
    write("manifest.json", to_pretty(m));
  }

  // `n` records of the entity, one compact line each in the extraction's member order.
  static std::string records(const std::string& entity, int n, int first = 0) {
    std::string out;
    for (int i = first; i < first + n; ++i) {
      out +=
          fill(R"({"entity":"{}","source_system":"ostrevo","source_id":"{}-{}","is_deleted":false,)"
               R"("data":{"name":"Łatka {}","age":{}}})",
               entity, entity, i, i, i % 17);
      out += '\n';
    }
    return out;
  }

  Result<UploadReport> upload() { return upload_package(app_, bundle(), clock_); }

  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : app_.events()) {
      if (e.name == "upload:progress") out.push_back(e.payload);
    }
    return out;
  }

  std::vector<test_support::RecordedRequest> chunk_requests() const {
    return service_.requests_to("POST", "/v1/import/packages/{}/chunks");
  }

  UploadState state() const { return load_upload_state(bundle()); }

  test_support::ImportApi import_{service_, api_};
};

// The progress event as the pages get it.
inline Json progress_event(const std::string& entity, int64_t done, int64_t total, int step,
                           int steps, const std::string& phase) {
  Json e = Json::object();
  e["entity"] = entity;
  e["done"] = done;
  e["total"] = total;
  e["step"] = step;
  e["steps"] = steps;
  e["phase"] = phase;
  return e;
}

}  // namespace velmora::cloud
