/*
 * Tests cloud_status, the command that reports pairing, connectivity, identity and the tray state.
 * A table of Outcome rows drives one parameterised test. Each row may pair the computer, then
 * arranges the fake service or connector API, and lists the expected paired, online and message
 * fields, the last tray status and whether a revoke event follows. The shared checks also require
 * that connector.json is unchanged unless the row revokes, and that the key file survives unless
 * the row revokes. Three direct tests cover the identity refresh from the service, an unpaired
 * stored state, and an unreadable key.
 */
#include "cloud/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using test_support::FakeService;
using testing::StartsWith;

// One table row. name becomes the test's suffix, and arrange runs after any pairing and before
// cloud_status is called.
struct Outcome {
  const char* name;
  std::function<void(CloudTest&, FakeService&, test_support::ConnectorApi&)> arrange;
  bool paired;
  bool online;
  std::string message;  // a prefix for texts that carry a description
  TrayStatus tray;
  // A revoked row expects exactly one app event and a connector_id cleared from the stored file.
  bool revoked = false;
};

// Rows reach these helpers by casting their CloudTest& argument. The cast holds because every row
// runs on this fixture.
class StatusOutcome : public CloudTest, public testing::WithParamInterface<Outcome> {
 public:
  void paired_computer() { pair(); }
  // Pairs normally, then saves the state again with the identity removed. The service may then
  // accept while the status still lacks an identity.
  void paired_without_identity() {
    pair();
    Stored s = load_stored(app_);
    s.identity.reset();
    ASSERT_TRUE(save_stored(app_, s).ok());
  }
};

// Each row covers one path cloud_status can take: never paired, the token refused, revoked at the
// token, no reply, an error reply, revoked at self, an unparsable reply, no identity, and
// accepted.
const Outcome kOutcomes[] = {
    {"never_paired", [](CloudTest&, FakeService&, auto&) {}, false, false,
     "Urzadzenie nie jest sparowane z zadna lecznica.", TrayStatus::Unpaired},
    {"token_refused",
     [](CloudTest&, FakeService& s, auto&) {
       // A 403 on the token request is reported as a suspension. The tray goes Offline and nothing
       // is revoked.
       s.push_reply("POST", "/v1/connector/token", FakeReply::error(403, "CONNECTOR_SUSPENDED"));
     },
     true, false, "Urzadzenie jest zawieszone w panelu. Wznow je tam, zeby znowu dzialalo.",
     TrayStatus::Offline},
    {"revoked_at_token", [](CloudTest&, FakeService&, auto& api) { api.revoke("conn-1"); }, true,
     false, "Urzadzenie zostalo wyrejestrowane w panelu.", TrayStatus::Unpaired, true},
    {"no_reply",
     [](CloudTest&, FakeService& s, auto&) {
       FakeReply dropped;
       dropped.close_without_answer = true;
       // The GET goes over the token request's kept connection; one that the service closed
       // unanswered is sent once more on a new connection, as a request safe to repeat is.
       s.push_reply("GET", "/v1/connector/self", dropped);
       // Queueing the dropped reply twice makes the one resend fail as well, so the status reports
       // no connection. The row checks only the prefix, since the rest is a transport description.
       s.push_reply("GET", "/v1/connector/self", dropped);
     },
     true, false, "Brak polaczenia z serwerem: ", TrayStatus::Offline},
    {"refused",
     [](CloudTest&, FakeService& s, auto&) {
       // A 500 carrying a description yields a message built from the status code and that
       // description.
       s.push_reply("GET", "/v1/connector/self", FakeReply::error(500, "BOOM", "awaria"));
     },
     true, false, "Serwer odpowiedzial 500: awaria", TrayStatus::Offline},
    {"revoked_at_self",
     [](CloudTest&, FakeService& s, auto&) {
       // A 401 with this code on self has the same effect as a revoke seen at the token: the tray
       // goes Unpaired and one event is sent.
       s.push_reply("GET", "/v1/connector/self", FakeReply::error(401, "CONNECTOR_REVOKED"));
     },
     true, false, "Urzadzenie zostalo wyrejestrowane w panelu.", TrayStatus::Unpaired, true},
    {"accepted_not_json",
     [](CloudTest&, FakeService& s, auto&) {
       // A 200 with an empty body is not JSON. The row's empty message means only that some
       // description, from the JSON reader, is present.
       s.push_reply("GET", "/v1/connector/self", FakeReply::empty(200));
     },
     true, false, "", TrayStatus::Offline},
    {"accepted_without_identity",
     [](CloudTest& t, FakeService&, auto&) {
       static_cast<StatusOutcome&>(t).paired_without_identity();
     },
     true, false, "Brak zapisanej tozsamosci urzadzenia.", TrayStatus::Offline},
    {"accepted", [](CloudTest&, FakeService&, auto&) {}, true, true,
     "Polaczono z lecznica Klinika Łapa.", TrayStatus::Connected},
};

TEST_P(StatusOutcome, AnswerAndTray) {
  const Outcome& o = GetParam();
  if (o.paired) paired_computer();
  o.arrange(*this, service_, api_);
  // Snapshot of connector.json, compared at the end to prove the check did not rewrite it.
  std::string before = connector_text();

  auto answer = cloud_status(app_);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["paired"], o.paired);
  EXPECT_EQ((*answer)["online"], o.online);
  EXPECT_EQ((*answer)["key_storage"], "plik");
  // Unpaired rows store no address, so the answer falls back to the default service address.
  EXPECT_EQ((*answer)["api_url"], o.paired ? service_.base_url() : "https://api.velmora.example");
  std::string message = (*answer)["message"];
  // An empty expectation accepts any non-empty text. An expectation ending in ": " is matched as a
  // prefix. Anything else must match exactly.
  if (o.message.empty()) {
    EXPECT_FALSE(message.empty());  // the JSON reader's own description
  } else if (o.message.ends_with(": ")) {
    EXPECT_THAT(message, StartsWith(o.message));
  } else {
    EXPECT_EQ(message, o.message);
  }
  ASSERT_FALSE(app_.tray_calls().empty());
  EXPECT_EQ(app_.tray_calls().back().status, o.tray);
  // An organisation name is passed to the tray only with Connected; every other status carries
  // nullopt.
  EXPECT_EQ(app_.tray_calls().back().organisation, o.tray == TrayStatus::Connected
                                                       ? std::optional<std::string>("Klinika Łapa")
                                                       : std::nullopt);
  EXPECT_EQ(app_.events().size(), o.revoked ? 1u : 0u);
  if (o.revoked) {
    EXPECT_FALSE(load_stored(app_).connector_id.has_value());
  } else if (o.paired) {
    EXPECT_EQ(connector_text(), before) << "a check never writes connector.json";
  }
  // A revoke may remove the key file; every other outcome must leave it in place.
  EXPECT_TRUE(std::filesystem::exists(key_file()) || o.revoked);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusOutcome, testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

using Status = CloudTest;

// The service's name, location and scopes replace those in the answer, but the organisation name
// keeps its stored value. A null locationName keeps the stored location.
TEST_F(Status, TheServiceRefreshesNameLocationAndScopesButNotTheOrganisation) {
  pair();
  Json reply = {{"name", "Gabinet 2"},
                {"organizationName", "Inna nazwa"},
                {"locationName", nullptr},
                {"scopes", Json::array({"fiscal", 5, "upload"})}};
  service_.push_reply("GET", "/v1/connector/self", FakeReply::json(200, reply));
  auto answer = cloud_status(app_);
  ASSERT_TRUE(answer.ok());
  const Json& id = (*answer)["identity"];
  EXPECT_EQ(id["name"], "Gabinet 2");
  EXPECT_EQ(id["organizationName"], "Klinika Łapa");
  EXPECT_EQ(id["locationName"], "Gabinet Centrum");
  // The integer 5 in the reply's scopes is dropped, and only the string scopes remain.
  EXPECT_EQ(id["scopes"], Json::array({"fiscal", "upload"}));
  EXPECT_EQ((*answer)["message"], "Polaczono z lecznica Klinika Łapa.");
  // The refresh changes only the answer: the stored identity keeps its original name.
  EXPECT_EQ(load_stored(app_).identity->name, "Recepcja");

  service_.push_reply("GET", "/v1/connector/self",
                      FakeReply::json(200, {{"locationName", "Nowa"}, {"scopes", Json::array()}}));
  answer = cloud_status(app_);
  EXPECT_EQ((*answer)["identity"]["locationName"], "Nowa");
  EXPECT_EQ((*answer)["identity"]["scopes"], Json::array());
  auto self = service_.requests_to("GET", "/v1/connector/self").back();
  // Tokens issued for conn-1 start with this prefix, so the self request used the fresh token.
  EXPECT_THAT(self.header("authorization"), StartsWith("Bearer tok-conn-1-"));
}

// Without a connector_id, the status makes no request. It still reports the stored identity and an
// address with its trailing slashes trimmed.
TEST_F(Status, UnpairedWithAStoredIdentityAndAnAddressWithTrailingSlashes) {
  Stored s;
  s.api_url = service_.base_url() + "///";
  s.identity = identity();
  ASSERT_TRUE(save_stored(app_, s).ok());
  auto answer = cloud_status(app_);
  ASSERT_TRUE(answer.ok());
  // The whole dump is compared, which fixes the key order and shows that all three trailing
  // slashes are removed.
  EXPECT_EQ(
      answer->dump(),
      fill(R"({"api_url":"{}","paired":false,"identity":{},"key_storage":"plik","online":false,)"
           R"("message":"Urzadzenie nie jest sparowane z zadna lecznica."})",
           service_.base_url(), write_identity(identity()).dump()));
  EXPECT_TRUE(service_.requests().empty());
}

// A directory where the key file belongs makes the key unreadable. The command fails before any
// tray update.
TEST_F(Status, AnUnusableKeyFailsTheCommand) {
  std::filesystem::create_directories(key_file());
  auto answer = cloud_status(app_);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), StartsWith("Nie moge odczytac klucza: "));
  EXPECT_TRUE(app_.tray_calls().empty());
}

}  // namespace
}  // namespace velmora::cloud
