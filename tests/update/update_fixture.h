#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/stored.h"
#include "fiscal/worker_state.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "update/install_gate.h"
#include "update/status.h"
#include "update/updater_state.h"

namespace velmora::update {

inline const char* trigger_name(InstallTrigger t) {
  switch (t) {
    case InstallTrigger::Startup: return "Startup";
    case InstallTrigger::Scheduled: return "Scheduled";
    case InstallTrigger::User: return "User";
  }
  return "?";
}

// A fresh configuration folder and a fresh process-wide update state for every test.
class UpdateTest : public testing::Test {
 protected:
  UpdateTest() : app_(dir_.path() / "config") { updater_state().reset(); }
  ~UpdateTest() override { updater_state().reset(); }

  void store_connector(std::optional<std::string> api_url, std::optional<std::string> channel) {
    cloud::Stored stored;
    stored.api_url = std::move(api_url);
    stored.update_channel = std::move(channel);
    ASSERT_TRUE(cloud::save_stored(app_, stored).ok());
  }

  static PendingUpdate waiting_update(std::string version) {
    Release release;
    release.version = std::move(version);
    return PendingUpdate{std::move(release), "package"};
  }

  // The fiscal worker's process-wide job file, opened afresh on this test's folder.
  void reset_job_file() {
    std::filesystem::remove(dir_.path() / "config" / fiscal::kJobLedgerFile);
    fiscal::printer_state().jobs.open(app_, system_clock());
  }
  // A printed receipt whose result the service does not have yet.
  static void queue_unsent_result() {
    fiscal::printer_state().jobs.record_printed("job-1", "P/1",
                                                fiscal::JobResultBody{true, "1", {}});
  }

  UpdateStatus status() { return update_status_snapshot(app_); }

  // The payloads of every update:status event so far.
  std::vector<Json> status_events() const {
    std::vector<Json> out;
    for (const auto& e : app_.events()) {
      if (e.name == "update:status") out.push_back(e.payload);
    }
    return out;
  }

  test_support::TempDir dir_;
  test_support::FakeApp app_;
};

}  // namespace velmora::update
