#include <gtest/gtest.h>

#include <functional>

#include "cloud/access_token.h"
#include "cloud/connection.h"
#include "cloud/pairing.h"
#include "cloud/status.h"
#include "cloud_fixture.h"

namespace velmora::cloud {
namespace {

using test_support::ConnectorApi;
using test_support::FakeReply;
using test_support::FakeService;

// Requests that are out while the user unpairs, pairs again or changes the address.
class OutstandingRequests : public CloudTest {
 protected:
  // The user unpairs while a request is out.
  void unpair_meanwhile() { ASSERT_TRUE(forget_pairing(app_).ok()); }
  // ... and pairs again, as another connector with a new key.
  void pair_again_meanwhile() {
    unpair_meanwhile();
    second_ = pair("conn-2");
  }

  // Answers the next request of that method and path with `reply` once `meanwhile` has run, as
  // if the user had acted while the request was on its way.
  void on_next(const std::string& method, const std::string& path, std::function<void()> meanwhile,
               FakeReply reply) {
    reply.meanwhile = [this, meanwhile = std::move(meanwhile)] {
      meanwhile();
      trays_before_answer_ = app_.tray_calls().size();
      events_before_answer_ = app_.events().size();
    };
    service_.push_reply(method, path, std::move(reply));
  }

  std::vector<test_support::FakeApp::TrayCall> trays_after_answer() const {
    auto calls = app_.tray_calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(trays_before_answer_), calls.end()};
  }
  std::vector<test_support::FakeApp::Event> events_after_answer() const {
    auto events = app_.events();
    return {events.begin() + static_cast<std::ptrdiff_t>(events_before_answer_), events.end()};
  }

  Stored second_;
  size_t trays_before_answer_ = 0;
  size_t events_before_answer_ = 0;
};

// The service refuses a request made for the connector of an earlier pairing: the refusal was
// taken for the current pairing, whose connector.json and device.key were thrown away.
TEST_F(OutstandingRequests, ARevocationOfAnEarlierPairingLeavesTheCurrentOneWhole) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<void(const Stored& first)> run;
  };
  const Case cases[] = {
      {"access token", "POST", "/v1/connector/token",
       [&](const Stored& first) {
         EXPECT_EQ(get_access_token(app_, first, clock_).error(), kRevokedText);
       }},
      {"heartbeat", "POST", "/v1/connector/heartbeat",
       [&](const Stored&) { heartbeat_beat(app_, clock_); }},
      {"status", "GET", "/v1/connector/self",
       [&](const Stored&) {
         auto status = refresh_connector_info(app_, clock_);
         ASSERT_TRUE(status.ok()) << status.error();
         EXPECT_EQ(status->message, kRevokedText);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_cloud_state();
    const Stored first = pair("conn-1");
    on_next(
        c.method, c.path, [&] { pair_again_meanwhile(); },
        FakeReply::error(401, "CONNECTOR_REVOKED"));
    c.run(first);
    EXPECT_EQ(load_stored(app_).connector_id, "conn-2");
    EXPECT_TRUE(load_stored(app_) == second_);
    auto key = load_or_create_device_key(app_);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->public_key_text(), second_.public_key) << "the new device key is kept";
    EXPECT_TRUE(events_after_answer().empty());
    EXPECT_TRUE(trays_after_answer().empty() ||
                trays_after_answer().back().status != TrayStatus::Unpaired);
  }
}

// A request for a connector that was unpaired, or replaced by a new pairing, while it was out:
// what it found is no longer true of the computer. A heartbeat accepted just after unpairing
// left the tray connected while unpaired.
TEST_F(OutstandingRequests, WhatARequestFoundIsShownOnlyWhileItsConnectorIsStillStored) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    bool pair_again;  // else only unpaired
    FakeReply reply;
    std::function<void()> run;
  };
  auto beat = [&] { heartbeat_beat(app_, clock_); };
  auto status = [&] { ASSERT_TRUE(refresh_connector_info(app_, clock_).ok()); };
  const Json self = ConnectorApi::identity("conn-1", "Klinika Łapa");
  const Case cases[] = {
      {"heartbeat accepted after unpairing", "POST", "/v1/connector/heartbeat", false,
       FakeReply::empty(204), beat},
      {"status accepted after unpairing", "GET", "/v1/connector/self", false,
       FakeReply::json(200, self), status},
      {"heartbeat accepted after pairing again", "POST", "/v1/connector/heartbeat", true,
       FakeReply::empty(204), beat},
      {"status accepted after pairing again", "GET", "/v1/connector/self", true,
       FakeReply::json(200, self), status},
      {"heartbeat failed after pairing again", "POST", "/v1/connector/heartbeat", true,
       FakeReply::error(500, "BOOM"), beat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_cloud_state();
    pair("conn-1");
    on_next(
        c.method, c.path, [&] { c.pair_again ? pair_again_meanwhile() : unpair_meanwhile(); },
        c.reply);
    c.run();
    for (const auto& call : trays_after_answer()) {
      EXPECT_EQ(call.status, TrayStatus::Unpaired) << "what the unpairing showed stays";
    }
  }
}

// The address was changed while a pairing waited for the service: the pairing saved the
// connector.json it had read before its request, and the new address was lost.
TEST_F(OutstandingRequests, AnAddressChangedWhileAPairingRunsIsKept) {
  point_at_service();
  FakeService other;
  on_next(
      "POST", "/v1/connector/enroll",
      [&] { ASSERT_TRUE(set_api_url(app_, other.base_url(), clock_).ok()); },
      FakeReply::json(200, ConnectorApi::identity("conn-1", "Klinika Łapa")));
  auto paired = enroll_with_code(app_, "ABC-123");
  ASSERT_TRUE(paired.ok()) << paired.error();
  Stored after = load_stored(app_);
  EXPECT_EQ(after.api_url, other.base_url());
  EXPECT_EQ(after.connector_id, "conn-1");
}

}  // namespace
}  // namespace velmora::cloud
