/*
 * Gives each cloud test its own configuration folder for connector.json and device.key, a fake
 * service with connector endpoints, and a manual clock. The shared cloud state is cleared before
 * and after each test. A test calls pair() to get a paired computer, or point_at_service() to aim
 * an unpaired one at the fake, and then checks the files, the requests and the tray calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/cloud_state.h"
#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "common/files.h"
#include "support/fake_app.h"
#include "support/fake_connector_api.h"
#include "support/fake_service.h"
#include "support/manual_clock.h"
#include "support/paired_computer.h"
#include "support/temp_dir.h"

namespace velmora::cloud {

// A configuration folder, the fake service with its connector endpoints, and a manual clock.
class CloudTest : public testing::Test {
 protected:
  CloudTest() { reset_cloud_state(); }
  // Fails the test if the connector API fake recorded any faults, and prints them. It then clears
  // the shared state so the next test starts empty.
  ~CloudTest() override {
    EXPECT_TRUE(api_.faults().empty()) << testing::PrintToString(api_.faults());
    reset_cloud_state();
  }

  std::filesystem::path config() const { return dir_.path() / "cfg"; }
  std::filesystem::path connector_file() const { return config() / "connector.json"; }
  std::filesystem::path key_file() const { return config() / "device.key"; }
  std::string connector_text() const { return read_file(connector_file()).bytes; }

  Identity identity(const std::string& id = "conn-1", const std::string& org = "Klinika Łapa") {
    return *identity_from_value(test_support::ConnectorApi::identity(id, org));
  }

  // A computer paired with the fake as `id`: device key, connector.json and the service's record.
  Stored pair(const std::string& id = "conn-1", std::optional<std::string> channel = std::nullopt) {
    Stored s;
    s.identity = identity(id);
    s.update_channel = std::move(channel);
    auto paired =
        test_support::pair_computer(app_, service_, api_, id, "Klinika Łapa", std::move(s));
    EXPECT_TRUE(paired.ok()) << paired.error();
    // When pairing fails, the expectation above records the error, and an empty Stored lets the
    // test carry on.
    return paired.ok() ? std::move(paired).value() : Stored{};
  }

  void point_at_service() {
    Stored s = load_stored(app_);
    s.api_url = service_.base_url();
    ASSERT_TRUE(save_stored(app_, s).ok());
  }

  test_support::TempDir dir_;
  // Built from dir_, so dir_ must stay declared above it. api_ likewise needs service_ above it,
  // because members are initialised in declaration order.
  test_support::FakeApp app_{dir_.path() / "cfg"};
  test_support::FakeService service_;
  test_support::ConnectorApi api_{service_};
  test_support::ManualClock clock_;
};

}  // namespace velmora::cloud
