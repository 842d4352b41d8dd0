#include "cloud/access_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cloud/base64url.h"
#include "cloud_fixture.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using testing::StartsWith;
using namespace std::chrono_literals;

using AccessToken = CloudTest;

TEST_F(AccessToken, NotPairedAsksNothing) {
  auto token = get_access_token(app_, Stored{}, clock_);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Urzadzenie nie jest jeszcze sparowane z lecznica.");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AccessToken, CachedUntilTheExpiryInstant) {
  Stored s = pair();
  auto first = get_access_token(app_, s, clock_);
  ASSERT_TRUE(first.ok()) << first.error();
  clock_.advance(839s);  // expiresIn 900 keeps it 840 seconds
  EXPECT_EQ(*get_access_token(app_, s, clock_), *first);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 1u);
  clock_.advance(1s);
  auto second = get_access_token(app_, s, clock_);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 2u);
  EXPECT_EQ(*current_access_token(app_, clock_), *second);
}

// The token's life at the service goes on while the computer sleeps; the steady clock stood
// still, so a token that lapsed overnight was sent, and refused, for up to its whole lifetime.
TEST_F(AccessToken, TimeAsleepCountsAgainstTheCachedToken) {
  Stored s = pair();
  auto first = get_access_token(app_, s, clock_);  // expiresIn 900: kept 840 seconds
  ASSERT_TRUE(first.ok()) << first.error();
  clock_.suspend(600s);
  clock_.advance(239s);
  EXPECT_EQ(*get_access_token(app_, s, clock_), *first);
  clock_.suspend(1s);
  auto second = get_access_token(app_, s, clock_);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*second, *first);
  clock_.suspend(std::chrono::hours(60));  // a weekend asleep
  auto third = get_access_token(app_, s, clock_);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(*third, *second);
  EXPECT_EQ(*get_access_token(app_, s, clock_), *third);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 3u);
}

// A clock that cannot tell the boot time, or tells that of another boot, never keeps a token.
TEST_F(AccessToken, AnUnknownBootOrAnotherBootFindsNoFreshToken) {
  struct NoBootClock : test_support::ManualClock {
    BootTime boot_time() const override { return {}; }
  } blind;
  Stored s = pair();
  auto first = get_access_token(app_, s, blind);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_NE(*get_access_token(app_, s, blind), *first);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 2u);

  auto before = get_access_token(app_, s, clock_);
  clock_.reboot(0ms);  // the boot time starts again from 0: far below the old expiry
  EXPECT_NE(*get_access_token(app_, s, clock_), *before);
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 4u);
}

TEST_F(AccessToken, CacheLifetimeTable) {
  Stored s = pair();
  struct Case {
    Json expires_in;
    int64_t seconds;
  };
  const Case cases[] = {
      {3600, 3540},
      {121, 61},
      {120, 60},
      {0, 60},
      {-30, 60},
      {1.5, 840},
      {"3600", 840},
      {nullptr, 840},
      {Json(9223372036854775808ull), 840},
      {Json(9223372036854775807ll), 9223372036854775747ll},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_cache_seconds(c.expires_in.is_null() ? Json::object()
                                                         : Json{{"expiresIn", c.expires_in}}),
              c.seconds)
        << c.expires_in.dump();
  }
  // Through the service: a lifetime of 61 seconds, and one so long that it must not overflow.
  api_.set_expires_in(121);
  auto token = get_access_token(app_, s, clock_);
  clock_.advance(60s);
  EXPECT_EQ(*get_access_token(app_, s, clock_), *token);
  clock_.advance(1s);
  EXPECT_NE(*get_access_token(app_, s, clock_), *token);
  api_.set_expires_in(Json(9223372036854775807ll));
  clock_.advance(100s);
  auto lasting = get_access_token(app_, s, clock_);
  clock_.advance(std::chrono::hours(24 * 365 * 50));
  EXPECT_EQ(*get_access_token(app_, s, clock_), *lasting);
}

TEST_F(AccessToken, AssertionIsExactAndSignedByTheDeviceKey) {
  Stored s = pair("conn-ą");
  ASSERT_TRUE(get_access_token(app_, s, clock_).ok());
  auto assertions = api_.assertions();
  ASSERT_EQ(assertions.size(), 1u);
  const Json& claims = assertions[0]["claims"];
  std::vector<std::string> keys;
  for (auto it = claims.begin(); it != claims.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"aud", "exp", "fingerprint", "iat", "iss", "jti", "sub",
                                            "version"}));
  EXPECT_EQ(claims["iat"], unix_now(clock_));
  EXPECT_EQ(claims["aud"], "velmora.example/connector-token");
  EXPECT_EQ(claims["fingerprint"], device_fingerprint());
  EXPECT_EQ(assertions[0]["header"].dump(), R"({"alg":"EdDSA","kid":"conn-ą","typ":"JWT"})");
  auto token_request = service_.requests_to("POST", "/v1/connector/token").at(0);
  EXPECT_FALSE(token_request.has_header("authorization"));
  EXPECT_EQ(token_request.header("content-type"), "application/json");
  // The fixture's destructor fails the test on any fault the service found.
}

// The signature checked by an implementation that shares nothing with ours.
TEST_F(AccessToken, IndependentSignatureCheck) {
  Stored s = pair();
  ASSERT_TRUE(get_access_token(app_, s, clock_).ok());
  std::string assertion = api_.assertions().at(0)["text"];
  std::string script = fill("{}/verify_assertion.py", VV_CLOUD_TEST_DIR);
  auto run = [&](const std::string& token) {
    std::string command = fill("/usr/bin/python3 {} {} {}", script, *s.public_key, token);
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256] = {0};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    int status = ::pclose(pipe);
    return std::make_pair(status, std::string(buffer, n));
  };
  auto good = run(assertion);
  EXPECT_EQ(good.first, 0) << good.second;
  EXPECT_EQ(good.second, "ok\n");
  std::string tampered = assertion;
  tampered[tampered.find('.') + 2] ^= 1;
  EXPECT_NE(run(tampered).first, 0);
}

TEST_F(AccessToken, ClockSkewRetriesOnceWithTheServersTimeAndKeepsTheOffset) {
  Stored s = pair();
  int64_t local = unix_now(clock_);
  api_.set_server_clock(local + 120);
  ASSERT_TRUE(get_access_token(app_, s, clock_).ok());
  auto assertions = api_.assertions();
  ASSERT_EQ(assertions.size(), 2u);
  EXPECT_EQ(assertions[0]["claims"]["iat"], local);
  EXPECT_EQ(assertions[1]["claims"]["iat"], local + 120);

  with_cloud_state([](CloudState& st) { st.access_token.reset(); });
  ASSERT_TRUE(get_access_token(app_, s, clock_).ok());
  assertions = api_.assertions();
  ASSERT_EQ(assertions.size(), 3u);
  EXPECT_EQ(assertions[2]["claims"]["iat"], local + 120);
}

TEST_F(AccessToken, SkewRefusalsThatAreNotRetriedOrRetriedInVain) {
  Stored s = pair();
  auto skew = [](Json details) {
    Json body = {{"code", "CONNECTOR_CLOCK_SKEW"}, {"message", "zegar"}};
    if (!details.is_null()) body["details"] = details;
    return FakeReply::json(401, body);
  };
  service_.push_reply("POST", "/v1/connector/token", skew(nullptr));
  EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer odpowiedzial 401: zegar");
  service_.push_reply("POST", "/v1/connector/token",
                      skew({{"serverTime", "2026-12-15T10:00:0"}}));  // 18 bytes
  EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer odpowiedzial 401: zegar");
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 2u);

  service_.push_reply("POST", "/v1/connector/token",
                      skew({{"serverTime", "2026-12-15T10:00:00Z"}}));
  service_.push_reply(
      "POST", "/v1/connector/token",
      FakeReply::json(401, {{"code", "CONNECTOR_CLOCK_SKEW"},
                            {"message", "znowu"},
                            {"details", {{"serverTime", "2026-12-15T10:00:00Z"}}}}));
  EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer odpowiedzial 401: znowu");
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 4u);
}

TEST_F(AccessToken, UnusableTokenReplies) {
  Stored s = pair();
  service_.push_reply("POST", "/v1/connector/token", FakeReply::empty(200));
  EXPECT_THAT(get_access_token(app_, s, clock_).error(),
              StartsWith("Nieczytelna odpowiedz serwera: "));
  service_.push_reply("POST", "/v1/connector/token", FakeReply::json(200, {{"accessToken", 5}}));
  EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer nie odeslal tokenu.");
  service_.push_reply("POST", "/v1/connector/token", FakeReply::json(200, Json::array()));
  EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer nie odeslal tokenu.");
  EXPECT_EQ(service_.requests_to("POST", "/v1/connector/token").size(), 3u);
}

// A token with a line break went into the Authorization header of every later request.
TEST_F(AccessToken, TokensWithBytesOutsidePrintableAsciiAreNoToken) {
  Stored s = pair();
  for (const std::string& token : std::vector<std::string>{"abc\r\nX-Evil: 1", "abc\n", "zł",
                                                           std::string("a\0b", 3), "a\tb"}) {
    service_.push_reply("POST", "/v1/connector/token",
                        FakeReply::json(200, {{"accessToken", token}}));
    EXPECT_EQ(get_access_token(app_, s, clock_).error(), "Serwer nie odeslal tokenu.");
  }
  service_.push_reply("POST", "/v1/connector/token",
                      FakeReply::json(200, {{"accessToken", "a.b-c_d~e+/= f"}}));
  EXPECT_EQ(get_access_token(app_, s, clock_).value(), "a.b-c_d~e+/= f");
}

TEST(ServerTime, ReadingTable) {
  const int64_t base = 20802LL * 86400 + 10 * 3600 + 30 * 60 + 15;  // 2026-12-15 10:30:15
  struct Case {
    const char* time;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"2026-12-15T10:30:15", base},
      {"2026-12-15 10:30:15", base},
      {"2026-12-15T10:30:15.123+02:00", base},
      {"2026/12/15T10:30:15Z", base},
      {"2026-12-15T10:30:1", std::nullopt},
      {"2026-12-15T10:3x:15", std::nullopt},
      {"+026-12-15T10:30:15", days_from_civil(26, 12, 15) * 86400 + 10 * 3600 + 30 * 60 + 15},
      {"2026-13-15T10:30:15", days_from_civil(2026, 13, 15) * 86400 + 10 * 3600 + 30 * 60 + 15},
  };
  for (const auto& c : cases) {
    Json body = {{"code", "CONNECTOR_CLOCK_SKEW"}, {"details", {{"serverTime", c.time}}}};
    EXPECT_EQ(parse_server_time(body.dump()), c.seconds) << c.time;
  }
  EXPECT_EQ(parse_server_time(R"({"details":{"serverTime":5}})"), std::nullopt);
  EXPECT_EQ(parse_server_time(R"({"serverTime":"2026-12-15T10:30:15"})"), std::nullopt);
  EXPECT_EQ(parse_server_time("nie json"), std::nullopt);

  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
  EXPECT_EQ(days_from_civil(2026, 12, 15), 20802);
  EXPECT_EQ(days_from_civil(-1, 1, 1), -719893);
}

// Watches the configuration folder to learn the order in which files change.
class FolderEvents {
 public:
  explicit FolderEvents(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE);
  }
  ~FolderEvents() { ::close(fd_); }
  std::vector<std::string> read() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        std::string name = e->len ? e->name : "";
        if (e->mask & IN_DELETE) out.push_back("delete " + name);
        if (e->mask & IN_MOVED_TO) out.push_back("write " + name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
};

TEST_F(AccessToken, RevocationForgetsThePairingAndTellsThePages) {
  Stored s = pair("conn-1", "dev");
  api_.revoke("conn-1");
  FolderEvents events(config());
  auto token = get_access_token(app_, s, clock_);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Urzadzenie zostalo wyrejestrowane w panelu.");
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_EQ(connector_text(), fill("{\n  \"api_url\": \"{}\",\n  \"connector_id\": null,\n"
                                   "  \"public_key\": null,\n  \"identity\": null,\n"
                                   "  \"update_channel\": \"dev\"\n}",
                                   service_.base_url()));
  // connector.json is saved before the key goes, so a crash never leaves a pairing without key.
  EXPECT_EQ(events.read(), (std::vector<std::string>{"write connector.json", "delete device.key"}));
  auto sent = app_.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "cloud:changed");
  EXPECT_EQ(sent[0].payload, "Urzadzenie zostalo wyrejestrowane w panelu.");
  ASSERT_FALSE(app_.tray_calls().empty());
  EXPECT_EQ(app_.tray_calls().back().status, TrayStatus::Unpaired);
  EXPECT_EQ(app_.tray_calls().back().organisation, std::nullopt);
  EXPECT_EQ(get_access_token(app_, load_stored(app_), clock_).error(),
            "Urzadzenie nie jest jeszcze sparowane z lecznica.");
}

TEST_F(AccessToken, OtherRefusalsChangeNothing) {
  Stored s = pair();
  std::string before = connector_text();
  EXPECT_FALSE(handle_revoked(app_, *s.connector_id, R"({"code":"CONNECTOR_SUSPENDED"})"));
  EXPECT_FALSE(handle_revoked(app_, *s.connector_id, "CONNECTOR_REVOKED"));
  service_.push_reply("POST", "/v1/connector/token", FakeReply::error(403, "CONNECTOR_SUSPENDED"));
  EXPECT_EQ(get_access_token(app_, s, clock_).error(),
            "Urzadzenie jest zawieszone w panelu. Wznow je tam, zeby znowu dzialalo.");
  EXPECT_EQ(connector_text(), before);
  EXPECT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(app_.tray_calls().empty());
}

TEST_F(AccessToken, ForgettingKeepsAddressAndChannelAndDropsTokenAndPendingPairing) {
  Stored s = pair("conn-1", "dev");
  ASSERT_TRUE(get_access_token(app_, s, clock_).ok());
  with_cloud_state([](CloudState& st) { st.pending_pairing = PendingPairing{"p", "sekret"}; });
  with_cloud_state([](CloudState& st) { st.clock_offset = 42; });
  ASSERT_TRUE(forget_pairing(app_).ok());
  Stored after = load_stored(app_);
  EXPECT_EQ(after.api_url, s.api_url);
  EXPECT_EQ(after.update_channel, "dev");
  EXPECT_FALSE(after.connector_id || after.public_key || after.identity);
  with_cloud_state([](CloudState& st) {
    EXPECT_FALSE(st.access_token.has_value());
    EXPECT_FALSE(st.pending_pairing.has_value());
    EXPECT_EQ(st.clock_offset, 42);
  });
  EXPECT_TRUE(forget_pairing(app_).ok());  // nothing left to forget: still no failure
  EXPECT_EQ(app_.tray_calls().back().status, TrayStatus::Unpaired);
}

// The heartbeat's token request is still out when the user unpairs and pairs again: its token,
// stored late, belongs to the old connector and must not be handed to the new one (the service
// would refuse it and the refusal could undo the new pairing).
TEST_F(AccessToken, ATokenStoredAfterUnpairingNeverServesTheNextPairing) {
  Stored first = pair("conn-1");
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;
  int calls = 0;
  service_.route("POST", "/v1/connector/token", [&](const test_support::RecordedRequest&) {
    std::unique_lock lock(mutex);
    const int call = ++calls;
    if (call == 1) {
      arrived = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return FakeReply::json(200, Json{{"accessToken", fill("token-{}", call)}, {"expiresIn", 900}});
  });

  Result<std::string> late = fail("not run");
  std::thread heartbeat([&] { late = get_access_token(app_, first, clock_); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrived; });
  }
  ASSERT_TRUE(forget_pairing(app_).ok());
  Stored second = pair("conn-2");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  heartbeat.join();
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(*late, "token-1");

  auto fresh = get_access_token(app_, second, clock_);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, "token-2");
  EXPECT_EQ(*get_access_token(app_, second, clock_), "token-2");  // cached for its own pairing
}

}  // namespace
}  // namespace velmora::cloud
