/*
 * Tests the cloud commands that work on an existing connection, all against the fake service.
 * These cover setting the server address, with its trimming and refusals, and unpairing: telling
 * the service, clearing connector.json and making a new device key, or changing nothing when the
 * save fails. They also cover the heartbeat as a loop and as a single beat, with the tray status
 * each outcome shows. CountedSleeps stops heartbeat_loop by throwing after a set number of sleeps,
 * so the loop's timing and request counts can be checked.
 */
#include "cloud/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

using test_support::ConnectorApi;
using test_support::FakeReply;
using test_support::FakeService;
using testing::StartsWith;
using namespace std::chrono_literals;

using ServerAddress = CloudTest;

// Typed text loses surrounding blanks, including a no-break space, and trailing slashes before it
// is saved. For example, " \t<base>///\n" is saved as <base>. An uppercase scheme, another scheme,
// a missing scheme or a missing host is refused with one text, and the stored file must stay
// exactly as before.
TEST_F(ServerAddress, NormalisationAndRefusalTable) {
  struct Case {
    std::string typed;
    std::optional<std::string> saved;  // nothing: refused
  };
  const std::string base = service_.base_url();
  const Case cases[] = {
      {" \t" + base + "///\n", base},
      {base, base},
      {"\u00a0" + base + "/v1/", base + "/v1"},
      {"HTTPS://api.velmora.example", std::nullopt},
      {"ftp://api.velmora.example", std::nullopt},
      {"api.velmora.example", std::nullopt},
      {"https://", std::nullopt},
      {"http:///", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    Stored before = load_stored(app_);
    auto answer = cloud_set_api_url(app_, Json(c.typed));
    if (!c.saved) {
      ASSERT_FALSE(answer.ok()) << c.typed;
      EXPECT_EQ(answer.error(), "Adres musi zaczynac sie od https://");
      EXPECT_EQ(load_stored(app_), before);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(load_stored(app_).api_url, *c.saved);
    EXPECT_EQ((*answer)["api_url"], *c.saved);
  }
  // A JSON null is not text, so it throws ArgError instead of giving an error answer.
  EXPECT_THROW((void)cloud_set_api_url(app_, Json(nullptr)), ArgError);
}

TEST_F(ServerAddress, ChangingItKeepsThePairingAndTakesTheNextTokenFromTheNewServer) {
  Stored paired = pair("conn-1", "dev");
  ASSERT_TRUE(cloud_status(app_).ok());
  ASSERT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 1u);

  FakeService other;
  ConnectorApi other_api(other);
  // The second fake knows the same connector id and public key, so a token can be signed for it
  // without pairing again.
  other_api.add_connector(ConnectorApi::identity("conn-1", "Klinika Łapa"), *paired.public_key);
  auto answer = cloud_set_api_url(app_, Json(other.base_url()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Changing the address checks the new server at once. That check takes one token from the new
  // server, while the old one still has only its first token request.
  EXPECT_EQ((*answer)["online"], true);
  EXPECT_EQ(other.requests_to("POST", "/v1/connector/token").size(), 1u);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 1u);
  Stored after = load_stored(app_);
  EXPECT_EQ(after.api_url, other.base_url());
  EXPECT_EQ(after.connector_id, paired.connector_id);
  EXPECT_EQ(after.public_key, paired.public_key);
  EXPECT_EQ(after.identity, paired.identity);
  EXPECT_EQ(after.update_channel, "dev");
  EXPECT_TRUE(other_api.faults().empty());
}

TEST_F(ServerAddress, AFailedWriteChangesNothingElse) {
  pair();
  ASSERT_TRUE(cloud_status(app_).ok());
  size_t trays = app_.tray_calls().size();
  // Swapping connector.json for a folder makes the save fail. Neither the tray nor the cached
  // access token may change.
  std::filesystem::remove(connector_file());
  std::filesystem::create_directories(connector_file());  // a folder cannot be replaced by a file
  auto answer = cloud_set_api_url(app_, Json("https://inny.example"));
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), StartsWith("Nie moge zapisac konfiguracji: "));
  EXPECT_EQ(app_.tray_calls().size(), trays);
  with_cloud_state([](CloudState& s) { EXPECT_TRUE(s.access_token.has_value()); });
}

using Unpairing = CloudTest;

TEST_F(Unpairing, TellsTheServiceForgetsEverythingAndMakesANewKey) {
  Stored paired = pair("conn-1", "dev");
  auto answer = cloud_unpair(app_);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto deletes = service_.requests_to("DELETE", "/v1/connector/self");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_THAT(deletes[0].header("authorization"), StartsWith("Bearer "));
  EXPECT_TRUE(api_.connector_keys().empty());
  EXPECT_EQ((*answer)["paired"], false);
  EXPECT_EQ((*answer)["message"], "Urzadzenie nie jest sparowane z zadna lecznica.");
  EXPECT_EQ(connector_text(), fill("{\n  \"api_url\": \"{}\",\n  \"connector_id\": null,\n"
                                   "  \"public_key\": null,\n  \"identity\": null,\n"
                                   "  \"update_channel\": \"dev\"\n}",
                                   service_.base_url()));
  // Unpairing removes the key and the refresh that follows creates a fresh one, so the file exists
  // but holds a different public key.
  ASSERT_TRUE(std::filesystem::exists(key_file()));  // made again by the refresh
  EXPECT_NE(load_or_create_device_key(app_)->public_key_text(), *paired.public_key);
  EXPECT_EQ(app_.tray_calls().back().status, TrayStatus::Unpaired);
}

// With a full disk the key was deleted while connector.json still named the pairing: a paired
// computer with a key the service refuses.
TEST_F(Unpairing, AConnectorFileThatCannotBeSavedKeepsThePairingWholeAndAnswersWhy) {
  pair("conn-1", "dev");
  const std::string key_before = read_file(key_file()).bytes;
  const std::string connector_before = connector_text();
  const size_t trays = app_.tray_calls().size();
  // A file size limit makes the save fail the way a full disk does.
  rlimit old_limit{};
  // With a 16-byte file size limit, larger writes fail with EFBIG. SIGXFSZ is ignored so the
  // process gets that error instead of being killed. Both are restored right after the call,
  // before any ASSERT can return early.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old_limit;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto answer = cloud_unpair(app_);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Nie moge zapisac konfiguracji: " + system_error_text(EFBIG));
  // Neither the key nor connector.json may be touched, so the computer stays paired with the key
  // the service knows.
  EXPECT_EQ(read_file(key_file()).bytes, key_before);
  EXPECT_EQ(connector_text(), connector_before);
  EXPECT_EQ(app_.tray_calls().size(), trays);
}

TEST_F(Unpairing, WithoutAPairingNothingIsSentButTheFilesAreStillCleared) {
  point_at_service();
  ASSERT_TRUE(load_or_create_device_key(app_).ok());
  std::string old_key = read_file(key_file()).bytes;
  auto answer = cloud_unpair(app_);
  ASSERT_TRUE(answer.ok());
  // With no connector_id stored, no request reaches the service, yet the key is still replaced and
  // identity written as null.
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ((*answer)["paired"], false);
  EXPECT_NE(read_file(key_file()).bytes, old_key);
  EXPECT_NE(connector_text().find("\"identity\": null"), std::string::npos);
}

TEST_F(Unpairing, AnUnreachableOrRefusingServiceStillEndsUnpaired) {
  pair();
  // A queued 500 on the DELETE still ends unpaired. The second half uses an address the tests
  // treat as unreachable.
  service_.push_reply("DELETE", "/v1/connector/self", FakeReply::error(500, "BOOM"));
  ASSERT_EQ(cloud_unpair(app_)->at("paired"), false);

  pair();
  Stored s = load_stored(app_);
  s.api_url = "http://127.0.0.1:9";
  ASSERT_TRUE(save_stored(app_, s).ok());
  auto answer = cloud_unpair(app_);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["paired"], false);
  EXPECT_FALSE(load_stored(app_).connector_id.has_value());
}

// A clock whose sleeps end the loop after a number of beats.
class CountedSleeps : public test_support::ManualClock {
 public:
  struct Stop {};
  explicit CountedSleeps(int beats) : beats_(beats) {}
  void sleep_for(std::chrono::milliseconds d) override {
    ManualClock::sleep_for(d);
    // Post-decrement makes sleep number beats+1 throw. With 2 the checks are 2, 1 and then 0, so
    // three sleeps are recorded with two beats between them.
    if (beats_-- == 0) throw Stop{};
  }

 private:
  int beats_;
};

using Heartbeat = CloudTest;

TEST_F(Heartbeat, FirstWaitsAMinuteThenBeatsEveryMinute) {
  pair();
  CountedSleeps clock(2);
  EXPECT_THROW(heartbeat_loop(app_, clock), CountedSleeps::Stop);
  // Every beat comes after a 60-second sleep, including the first.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{60s, 60s, 60s}));
  auto beats = service_.requests_to("POST", "/v1/connector/heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[0].body,
            fill(R"({"appVersion":"0.3.0","machineName":"{}","os":"linux x86_64"})", host_name()));
  EXPECT_EQ(beats[0].header("content-type"), "application/json");
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 1u)
      << "the token is cached";
}

// Every beat made a client, and so a connection, of its own, and every token another one.
TEST_F(Heartbeat, KeepsOneConnectionFromBeatToBeat) {
  pair();
  // Four tokens and four beats over a single accepted connection show that one client is reused
  // across beats and token requests.
  api_.set_expires_in(120);  // cached for 60 seconds: every beat fetches a new token
  CountedSleeps clock(4);
  EXPECT_THROW(heartbeat_loop(app_, clock), CountedSleeps::Stop);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/heartbeat").size(), 4u);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 4u);
  EXPECT_EQ(service_.connections_accepted(), 1u);
  EXPECT_EQ(app_.tray_calls().back().status, TrayStatus::Connected);
}

TEST_F(Heartbeat, SendsNothingWhileUnpaired) {
  point_at_service();
  // heartbeat_beat runs one beat with no sleep. Unpaired, it makes no request and no tray call.
  heartbeat_beat(app_, clock_);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(app_.tray_calls().empty());
}

// Each case starts from a cleared state and a fresh pairing, arranges one reply, runs one beat,
// and checks four things. These are the last tray status and organisation, whether connector_id is
// still stored, and one event exactly when the pairing is lost. A revocation, at the token or as a
// 401 CONNECTOR_REVOKED heartbeat, unpairs. A 403, a dropped connection or a 500 only shows
// offline.
TEST_F(Heartbeat, OutcomeTable) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    TrayStatus tray;
    std::optional<std::string> organisation;
    bool still_paired;
  };
  const Case cases[] = {
      {"accepted", [] {}, TrayStatus::Connected, "Klinika Łapa", true},
      {"token refused",
       [&] {
         service_.push_reply("POST", "/v1/connector/token", FakeReply::error(403, "FORBIDDEN"));
       },
       TrayStatus::Offline, std::nullopt, true},
      {"revoked at token", [&] { api_.revoke("conn-1"); }, TrayStatus::Unpaired, std::nullopt,
       false},
      {"no reply",
       [&] {
         FakeReply dropped;
         dropped.close_without_answer = true;
         service_.push_reply("POST", "/v1/connector/heartbeat", dropped);
       },
       TrayStatus::Offline, std::nullopt, true},
      {"server error",
       [&] {
         service_.push_reply("POST", "/v1/connector/heartbeat", FakeReply::error(500, "BOOM"));
       },
       TrayStatus::Offline, std::nullopt, true},
      {"revoked at heartbeat",
       [&] {
         service_.push_reply("POST", "/v1/connector/heartbeat",
                             FakeReply::error(401, "CONNECTOR_REVOKED"));
       },
       TrayStatus::Unpaired, std::nullopt, false},
      {"accepted without identity",
       [&] {
         // With the identity removed, the beat still connects but the tray names no organisation.
         Stored s = load_stored(app_);
         s.identity.reset();
         ASSERT_TRUE(save_stored(app_, s).ok());
       },
       TrayStatus::Connected, std::nullopt, true},
  };
  for (const auto& c : cases) {
    reset_cloud_state();
    pair();
    c.arrange();
    size_t trays = app_.tray_calls().size();
    size_t events = app_.events().size();
    heartbeat_beat(app_, clock_);
    // Every outcome, success or not, must make at least one tray call.
    ASSERT_GT(app_.tray_calls().size(), trays) << c.name;
    EXPECT_EQ(app_.tray_calls().back().status, c.tray) << c.name;
    EXPECT_EQ(app_.tray_calls().back().organisation, c.organisation) << c.name;
    EXPECT_EQ(load_stored(app_).connector_id.has_value(), c.still_paired) << c.name;
    EXPECT_EQ(app_.events().size(), events + (c.still_paired ? 0 : 1)) << c.name;
  }
}

}  // namespace
}  // namespace velmora::cloud
