/*
 * Tests both ways of pairing against the fake service. In the typed way the code is sent to the
 * enrol endpoint. In the shown way a pairing is requested, then polled until the panel confirms
 * it. Further tests cover the service's refusal texts, replies that cannot be used, and how
 * pairing meets an existing pairing, a pending pairing or an unreachable server. Each test starts
 * with a connector.json holding only the fake's address. golden() is the exact text expected once
 * paired as conn-1, so field order and indentation are checked too.
 */
#include "cloud/pairing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/access_token.h"
#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

using test_support::ConnectorApi;
using test_support::FakeReply;
using testing::StartsWith;

class Pairing : public CloudTest {
 protected:
  // Only the address is saved, so no test is paired until it pairs.
  Pairing() {
    Stored s;
    s.api_url = service_.base_url();
    EXPECT_TRUE(save_stored(app_, s).ok());
  }

  // channel_line goes right after the identity block. An empty line therefore gives a file with no
  // update_channel key.
  std::string golden(const std::string& public_key, const std::string& channel_line = "") const {
    return fill(R"({
  "api_url": "{}",
  "connector_id": "conn-1",
  "public_key": "{}",
  "identity": {
    "connectorId": "conn-1",
    "organizationId": "org-1",
    "organizationName": "Klinika Łapa",
    "locationId": "loc-1",
    "locationName": "Gabinet Centrum",
    "name": "Recepcja",
    "kind": "desktop",
    "scopes": [
      "fiscal",
      "import"
    ]
  }{}
})",
                service_.base_url(), public_key, channel_line);
  }

  void expect_connected() {
    ASSERT_FALSE(app_.tray_calls().empty());
    EXPECT_EQ(app_.tray_calls().back().status, TrayStatus::Connected);
    EXPECT_EQ(app_.tray_calls().back().organisation, "Klinika Łapa");
  }
};

TEST_F(Pairing, TypedCodeEndToEnd) {
  api_.add_enrollment_code("vlm-abcde-12345", ConnectorApi::identity("conn-1", "Klinika Łapa"));
  // The code is trimmed of blanks before it is sent, and the answer is the identity written as
  // JSON.
  auto answer = cloud_pair_with_code(app_, Json(" \tvlm-abcde-12345\n"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, write_identity(identity()));

  auto enrol = service_.requests_to("POST", "/v1/connector/enroll").at(0);
  EXPECT_EQ(enrol.json()["code"], "vlm-abcde-12345");
  // The enrol request carries no bearer token; the code and the public key are all the service
  // gets.
  EXPECT_FALSE(enrol.has_header("authorization"));
  std::string key = load_or_create_device_key(app_)->public_key_text();
  EXPECT_EQ(enrol.json()["publicKey"], key);
  EXPECT_EQ(connector_text(), golden(key));
  expect_connected();
  // The service now knows the key: a signed token request passes its check.
  EXPECT_TRUE(current_access_token(app_, clock_).ok());
}

TEST_F(Pairing, ShownCodeConfirmedInThePanel) {
  auto code = cloud_request_pairing(app_);
  ASSERT_TRUE(code.ok()) << code.error();
  // The answer carries the code the fake made and its expiry.
  EXPECT_EQ(code->dump(), fill(R"({"code":"{}","expiresAt":"2026-12-16T12:10:00Z"})",
                               *api_.latest_pairing_code()));
  // Requesting a code neither touches the tray nor stores a pairing.
  EXPECT_TRUE(app_.tray_calls().empty());
  EXPECT_FALSE(std::filesystem::exists(connector_file()) &&
               load_stored(app_).connector_id.has_value());

  auto pending = cloud_poll_pairing(app_);
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(pending->dump(), R"({"status":"pending","identity":null})");

  api_.confirm_pairing(*api_.latest_pairing_code(),
                       ConnectorApi::identity("conn-1", "Klinika Łapa"));
  auto paired = cloud_poll_pairing(app_);
  ASSERT_TRUE(paired.ok()) << paired.error();
  EXPECT_EQ((*paired)["status"], "paired");
  EXPECT_EQ((*paired)["identity"], write_identity(identity()));
  // The "{}" in the pattern matches the pairing id. The paths show the id and pollSecret from the
  // pairing reply being used.
  auto polls = service_.requests_to("POST", "/v1/connector/pairings/{}/poll");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].path, "/v1/connector/pairings/pair-1/poll");
  EXPECT_EQ(polls[0].body, R"({"pollSecret":"secret-1"})");
  EXPECT_EQ(connector_text(), golden(load_or_create_device_key(app_)->public_key_text()));
  expect_connected();

  // A successful poll clears the pending pairing, so a further poll is refused.
  EXPECT_EQ(cloud_poll_pairing(app_).error(), "Nie ma rozpoczetego parowania.");
  EXPECT_TRUE(current_access_token(app_, clock_).ok());
}

TEST_F(Pairing, RefusalsOfTheServiceAreItsTextsAndChangeNothing) {
  struct Case {
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"CONNECTOR_PAIRING_INVALID", "Nie ma takiego kodu parowania."},
      {"CONNECTOR_PAIRING_EXPIRED", "Kod wygasl. Popros o nowy w panelu."},
      {"CONNECTOR_PAIRING_USED", "Ten kod zostal juz uzyty."},
      {"CONNECTOR_KEY_IN_USE", "To urzadzenie jest juz sparowane z lecznica."},
      {"NOT_FOUND",
       "Ten serwer nie obsluguje jeszcze parowania urzadzen. Sprawdz „Adres serwera…”."},
      {"CONNECTOR_REVOKED", "Urzadzenie zostalo wyrejestrowane w panelu."},
  };
  // The computer starts paired, and each refusal code is queued for both the enrol and pairing
  // endpoints. connector.json must then match its text from before the loop.
  Stored before = pair();
  std::string file = connector_text();
  for (const auto& c : cases) {
    service_.push_reply("POST", "/v1/connector/enroll", FakeReply::error(409, c.code, "x"));
    EXPECT_EQ(cloud_pair_with_code(app_, Json("VLM-AAAAA-BBBBB")).error(), c.text);
    service_.push_reply("POST", "/v1/connector/pairings", FakeReply::error(409, c.code, "x"));
    EXPECT_EQ(cloud_request_pairing(app_).error(), c.text);
  }
  // A revocation code in a pairing reply is only shown: pairing never forgets a pairing.
  EXPECT_EQ(connector_text(), file);
  EXPECT_TRUE(app_.tray_calls().empty());
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Pairing, UnusableReplies) {
  auto request_with = [&](Json reply) {
    service_.push_reply("POST", "/v1/connector/pairings", FakeReply::json(200, reply));
    return cloud_request_pairing(app_);
  };
  // A pairingId or pollSecret that is missing or not text refuses the request and leaves no
  // pending pairing. A code that is not text is answered as an empty string.
  EXPECT_EQ(request_with({{"pollSecret", "s"}}).error(),
            "Serwer nie odeslal identyfikatora parowania.");
  EXPECT_EQ(request_with({{"pairingId", 5}, {"pollSecret", "s"}}).error(),
            "Serwer nie odeslal identyfikatora parowania.");
  EXPECT_EQ(request_with({{"pairingId", "p"}}).error(), "Serwer nie odeslal sekretu odpytywania.");
  EXPECT_EQ(cloud_poll_pairing(app_).error(), "Nie ma rozpoczetego parowania.");
  auto bare = request_with({{"pairingId", "p/1"}, {"pollSecret", "s"}, {"code", 7}});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->dump(), R"({"code":"","expiresAt":""})");

  auto poll_with = [&](FakeReply reply) {
    service_.push_reply("POST", "/v1/connector/pairings/{}/poll", std::move(reply));
    return cloud_poll_pairing(app_);
  };
  // An empty reply or a status that is not text counts as pending. Any other status text is passed
  // on with a null identity, and only an exact "paired" reads a connector. "paired" with no
  // connector, or a null one, is an error.
  EXPECT_EQ(poll_with(FakeReply::empty(200))->dump(), R"({"status":"pending","identity":null})");
  EXPECT_EQ(poll_with(FakeReply::json(200, {{"status", 1}}))->dump(),
            R"({"status":"pending","identity":null})");
  EXPECT_EQ(poll_with(FakeReply::json(200, {{"status", "expired"}}))->dump(),
            R"({"status":"expired","identity":null})");
  Json connector = ConnectorApi::identity("conn-9", "Inna");
  EXPECT_EQ(
      poll_with(FakeReply::json(200, {{"status", "Paired"}, {"connector", connector}}))->dump(),
      R"({"status":"Paired","identity":null})");
  EXPECT_EQ(poll_with(FakeReply::json(200, {{"status", "paired"}})).error(),
            "Serwer nie odeslal tozsamosci urzadzenia.");
  EXPECT_THAT(
      poll_with(FakeReply::json(200, {{"status", "paired"}, {"connector", nullptr}})).error(),
      StartsWith("Nieczytelna odpowiedz: invalid type: null"));
  service_.push_reply("POST", "/v1/connector/enroll", FakeReply::json(200, {{"connectorId", "c"}}));
  EXPECT_EQ(cloud_pair_with_code(app_, Json("VLM-AAAAA-BBBBB")).error(),
            "Nieczytelna odpowiedz: missing field `organizationId`");
  // The id from the service stays one path segment.
  for (const auto& poll : service_.requests_to("POST", "/v1/connector/pairings/{}/poll")) {
    // The id "p/1" is percent-encoded, so it cannot add a path segment.
    EXPECT_EQ(poll.path, "/v1/connector/pairings/p%2F1/poll");
  }
  EXPECT_FALSE(load_stored(app_).connector_id.has_value());
  EXPECT_TRUE(app_.tray_calls().empty());
}

// A second request replaces the first: the poll uses pair-2 and secret-2.
TEST_F(Pairing, ANewRequestReplacesThePendingPairing) {
  ASSERT_TRUE(cloud_request_pairing(app_).ok());
  ASSERT_TRUE(cloud_request_pairing(app_).ok());
  ASSERT_TRUE(cloud_poll_pairing(app_).ok());
  auto poll = service_.requests_to("POST", "/v1/connector/pairings/{}/poll").at(0);
  EXPECT_EQ(poll.path, "/v1/connector/pairings/pair-2/poll");
  EXPECT_EQ(poll.body, R"({"pollSecret":"secret-2"})");
}

// Pairing again replaces the connector id, key and identity but keeps the address and the "stable"
// channel. golden() adds that channel after identity.
TEST_F(Pairing, PairingAPairedComputerReplacesTheIdentityAndKeepsAddressAndChannel) {
  pair("conn-0", "stable");
  api_.add_enrollment_code("VLM-AAAAA-BBBBB", ConnectorApi::identity("conn-1", "Klinika Łapa"));
  ASSERT_TRUE(cloud_pair_with_code(app_, Json("VLM-AAAAA-BBBBB")).ok());
  EXPECT_EQ(connector_text(), golden(load_or_create_device_key(app_)->public_key_text(),
                                     ",\n  \"update_channel\": \"stable\""));
}

// Enrolling with a code does not clear a pending shown-code pairing, so polling still works.
TEST_F(Pairing, EnrolmentKeepsAPendingPairing) {
  ASSERT_TRUE(cloud_request_pairing(app_).ok());
  api_.add_enrollment_code("VLM-AAAAA-BBBBB", ConnectorApi::identity("conn-1", "Klinika Łapa"));
  ASSERT_TRUE(cloud_pair_with_code(app_, Json("VLM-AAAAA-BBBBB")).ok());
  EXPECT_TRUE(cloud_poll_pairing(app_).ok());
}

// The key is created and saved before the request fails. The later request sends that same key
// instead of a new one.
TEST_F(Pairing, TheKeyMadeWhileTheServiceIsDownIsTheOneSentLater) {
  Stored s;
  s.api_url = "http://127.0.0.1:9";
  ASSERT_TRUE(save_stored(app_, s).ok());
  auto down = cloud_request_pairing(app_);
  ASSERT_FALSE(down.ok());
  EXPECT_THAT(down.error(),
              StartsWith("Brak polaczenia z http://127.0.0.1:9/v1/connector/pairings: "));
  ASSERT_TRUE(std::filesystem::exists(key_file()));
  std::string key = load_or_create_device_key(app_)->public_key_text();
  point_at_service();
  ASSERT_TRUE(cloud_request_pairing(app_).ok());
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/pairings").back().json()["publicKey"], key);
}

TEST_F(Pairing, ACodeThatIsNotTextIsAnArgumentError) {
  // A code that is not text throws ArgError before any request is made.
  EXPECT_THROW((void)cloud_pair_with_code(app_, Json(5)), ArgError);
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace velmora::cloud
