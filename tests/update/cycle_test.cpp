/*
 * Drives run_update_cycle end to end against a local FakeService that serves a manifest and a
 * package, with a manual clock that fixes the check time. For the whole suite, the CycleTest
 * fixture makes one signing key pair, one 300 KiB package and its signature. It writes the
 * matching public key into the app config and points options_ at the fake server. Each test routes
 * the manifest through offer() and the package through serve_package(), then reads the outcome
 * from the status events, the status snapshot, the pending slot and the persisted state.
 * HttpsCycleTest repeats the cycle over TLS with the test authority.
 */
#include "update/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "signing.h"
#include "support/fake_service.h"
#include "support/manual_clock.h"
#include "support/test_certs.h"
#include "update/commands.h"
#include "update/persisted.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using signing::MinisignKeyPair;
using velmora::test_support::FakeReply;
using velmora::test_support::FakeService;
using velmora::test_support::FakeTls;

// This is the stable channel's manifest under the base URL that the constructor sets;
// DevChannelReadsItsOwnManifest shows how the path is formed.
const std::string kManifestPath = "/vevudizizu/stable/latest-linux.json";
const std::string kPackagePath = "/pkg/1.2.0.tar.gz";

std::string make_package(size_t size) {
  std::string bytes(size, '\0');
  // The bytes are deterministic and not uniform: byte i is i * 7 % 251, so byte 2 is 14 and byte
  // 40 is 280 % 251 = 29.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// Announces the whole package, sends half of it and closes.
FakeReply cut_off_package() {
  // The reply announces 300 * 1024 = 307200 bytes; cutting off half leaves 153600 unread, the
  // number the cut off case expects in its message.
  auto reply = FakeReply::text(200, make_package(300 * 1024), "application/octet-stream");
  reply.cut_body = true;
  return reply;
}

class CycleTest : public UpdateTest {
 protected:
  // Key generation and signing run once per suite, and the raw pointers stay alive until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    keys_dir_ = new velmora::test_support::TempDir;
    keys_ = new MinisignKeyPair(keys_dir_->path());
    package_ = new std::string(make_package(300 * 1024));
    // The trusted comment names version 1.2.0, so offering any other version needs a signature
    // made for that version, as the 1.2.1 step does.
    signature_ = new std::string(keys_->sign(*package_, "timestamp:1\tversion:1.2.0"));
  }
  static void TearDownTestSuite() {
    // Objects are deleted in reverse order of creation, and the key directory goes last because
    // the key pair was created inside it.
    delete signature_;
    delete package_;
    delete keys_;
    delete keys_dir_;
  }

  // Passing a TLS identity makes the fake server speak HTTPS; without one it serves plain HTTP.
  explicit CycleTest(std::optional<FakeTls> tls = std::nullopt) : server_(std::move(tls)) {
    app_.set_app_config_text(R"({"updater":{"pubkey":")" + keys_->configured_key() +
                             R"(","requireSignedVersion":true}})");
    // Every status and persisted timestamp checked below equals kCheckTime, because the clock
    // stays there unless a test advances it.
    clock_.set_wall_ms(kCheckTime);
    // With this path segment appended, stable-channel manifest requests land on kManifestPath.
    options_.base_url = server_.base_url() + "/vevudizizu";
    options_.clock = &clock_;
  }

  // Replaces the manifest route, so a test can change the offer between cycles. The package URL
  // always points at kPackagePath on this server, and the suite signature is used unless another
  // one is passed.
  void offer(const std::string& version, const std::string& signature = *signature_) {
    Json manifest = {{"version", version},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64-tar",
                        {{"url", server_.base_url() + kPackagePath}, {"signature", signature}}}}}};
    // The manifest is captured by value, so the route keeps its own copy after offer() returns.
    server_.route("GET", kManifestPath,
                  [manifest](const auto&) { return FakeReply::json(200, manifest); });
  }

  void serve_package(std::string bytes, bool chunked = false) {
    // A chunked reply announces no length up front, which is what ProgressNeedsAnAnnouncedLength
    // relies on.
    server_.route("GET", kPackagePath, [bytes = std::move(bytes), chunked](const auto&) {
      auto reply = FakeReply::text(200, bytes, "application/octet-stream");
      reply.chunked = chunked;
      return reply;
    });
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : status_events()) out.push_back(e["state"]);
    return out;
  }

  std::vector<int> progress_values() const {
    std::vector<int> out;
    for (const auto& e : status_events()) {
      // Events without progress carry null and are skipped, so an empty result means no percentage
      // was ever published.
      if (!e["progress"].is_null()) out.push_back(e["progress"]);
    }
    return out;
  }

  // The wall-clock time, in milliseconds, at which every cycle runs unless a test moves the clock.
  static constexpr int64_t kCheckTime = 1'800'000'000'000;
  static inline velmora::test_support::TempDir* keys_dir_ = nullptr;
  static inline MinisignKeyPair* keys_ = nullptr;
  static inline std::string* package_ = nullptr;
  static inline std::string* signature_ = nullptr;

  FakeService server_;
  velmora::test_support::ManualClock clock_;
  CycleOptions options_;
};

TEST_F(CycleTest, DownloadsANewerSignedPackageWithRisingProgress) {
  offer("1.2.0");
  serve_package(*package_);

  EXPECT_TRUE(run_update_cycle(app_, options_));

  auto s = states();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s.front(), "checking");
  EXPECT_EQ(s[1], "downloading");
  EXPECT_EQ(s.back(), "ready");
  auto progress = progress_values();
  ASSERT_FALSE(progress.empty());
  // Together with the next line, this means each published percentage is strictly larger than the
  // one before it.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());  // no repeats
  EXPECT_EQ(progress.back(), 100);

  auto st = status();
  EXPECT_EQ(st.available, "1.2.0");
  EXPECT_EQ(st.checked_at_ms, kCheckTime);
  EXPECT_EQ(st.message, "Wersja 1.2.0 czeka na instalację.");
  EXPECT_EQ(pending_update_version(), "1.2.0");
  EXPECT_EQ(load_persisted(app_).last_success_ms, kCheckTime);
  // There is exactly one tray menu update, and it announces 1.2.0.
  EXPECT_THAT(app_.menus(), testing::ElementsAre(std::optional<std::string>("1.2.0")));

  auto manifest = server_.requests_to("GET", kManifestPath);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].header("accept"), "application/json");
  auto package = server_.requests_to("GET", kPackagePath);
  ASSERT_EQ(package.size(), 1u);
  EXPECT_EQ(package[0].header("accept"), "application/octet-stream");
}

TEST_F(CycleTest, NoUpdateDropsTheWaitingDownload) {
  for (bool no_content : {true, false}) {
    // The pending update is stored again on each pass, because the previous pass is expected to
    // have dropped it.
    updater_state().store_pending(waiting_update("1.1.0"));
    if (no_content) {
      server_.route("GET", kManifestPath, [](const auto&) { return FakeReply::empty(204); });
    } else {
      offer("0.3.0");  // the running version is no update
    }
    EXPECT_TRUE(run_update_cycle(app_, options_));
    auto st = status();
    EXPECT_EQ(st.state, "uptodate") << no_content;
    EXPECT_EQ(st.available, std::nullopt);
    EXPECT_EQ(st.message, "Masz najnowszą wersję.");
    EXPECT_EQ(pending_update_version(), std::nullopt);
  }
  // Neither a 204 reply nor an offer of the running version causes any package request.
  EXPECT_TRUE(server_.requests_to("GET", kPackagePath).empty());
}

TEST_F(CycleTest, TheVersionAlreadyDownloadedIsNotFetchedAgain) {
  updater_state().store_pending(waiting_update("1.2.0"));
  offer("1.2.0");
  EXPECT_TRUE(run_update_cycle(app_, options_));
  auto st = status();
  EXPECT_EQ(st.state, "ready");
  EXPECT_EQ(st.available, "1.2.0");
  EXPECT_EQ(st.checked_at_ms, kCheckTime);
  EXPECT_TRUE(server_.requests_to("GET", kPackagePath).empty());
}

TEST_F(CycleTest, FailedDownloadsKeepTheOlderUpdateOrEndInError) {
  auto flipped = *package_;
  // Flipping one bit of byte 1000 keeps the length the same but breaks the signature.
  flipped[1000] ^= 1;
  struct Case {
    const char* name;
    FakeReply reply;
    bool older_waits;
    const char* error;
  };
  const Case cases[] = {
      {"missing package", FakeReply::text(404, "nope"), false,
       "Download request failed with status: 404 Not Found"},
      {"bad signature", FakeReply::text(200, flipped, "application/octet-stream"), true,
       "Podpis paczki się nie zgadza."},
      {"server error", FakeReply::text(503, ""), true,
       "Download request failed with status: 503 Service Unavailable"},
      // The client's own Polish words, then what curl adds in brackets.
      {"cut off", cut_off_package(), false,
       "odpowiedź została urwana (transfer closed with 153600 bytes remaining to read)"},
  };
  offer("1.2.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // State is cleared for each case so that one case's pending slot cannot carry into the next.
    updater_state().reset();
    if (c.older_waits) updater_state().store_pending(waiting_update("1.1.0"));
    server_.route("GET", kPackagePath, [reply = c.reply](const auto&) { return reply; });

    EXPECT_TRUE(run_update_cycle(app_, options_));  // the check itself succeeded

    auto st = status();
    // A failed download keeps an older pending update, still offered as ready; without one, the
    // cycle ends in error. In both cases the message names the newer version that failed.
    EXPECT_EQ(st.state, c.older_waits ? "ready" : "error");
    EXPECT_EQ(st.available, c.older_waits ? std::optional<std::string>("1.1.0") : std::nullopt);
    EXPECT_EQ(st.message, std::string("Nie udało się pobrać wersji 1.2.0: ") + c.error);
    EXPECT_EQ(pending_update_version(),
              c.older_waits ? std::optional<std::string>("1.1.0") : std::nullopt);
  }
}

TEST_F(CycleTest, AVersionGivenUpByTheLauncherIsNotFetchedAgainButANewerOneIs) {
  change_persisted(app_, [](Persisted& p) {
    // The record says 1.2.0 was given up, 0.3.0 is the version the launcher went back to, and
    // gives the reason.
    p.given_up = GivenUp{"1.2.0", "0.3.0", "sygnał 11"};
    return true;
  });
  // The leading v still matches the given-up 1.2.0, as the expected message shows.
  offer("v1.2.0");
  serve_package(*package_);
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().available, std::nullopt);
  EXPECT_EQ(status().checked_at_ms, kCheckTime);
  EXPECT_EQ(status().message,
            "Wersja 1.2.0 nie uruchomiła się (sygnał 11), więc wróciłem do "
            "wersji 0.3.0. Zainstaluję dopiero nowszą.");
  EXPECT_EQ(pending_update_version(), std::nullopt);
  // No request of any kind reached the package path.
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, kPackagePath);

  // A newer version, signed with its own trusted comment, is fetched despite the given-up record.
  offer("1.2.1", keys_->sign(*package_, "timestamp:1\tversion:1.2.1"));
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().state, "ready");
  EXPECT_EQ(pending_update_version(), "1.2.1");
}

TEST_F(CycleTest, ProgressNeedsAnAnnouncedLength) {
  offer("1.2.0");
  serve_package(*package_, /*chunked=*/true);
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_TRUE(progress_values().empty());
  EXPECT_EQ(status().state, "ready");
}

TEST(DownloadProgress, PublishesOnlyChangesAndStopsAtOneHundred) {
  DownloadProgress p;
  // Byte counts add up across calls: 10, then 11, then 200 of 200. Since 11/200 = 5.5% truncates
  // to the 5 already published, the second call publishes nothing.
  EXPECT_EQ(p.after_chunk(10, 200), 5);
  EXPECT_EQ(p.after_chunk(1, 200), std::nullopt);  // still 5
  EXPECT_EQ(p.after_chunk(189, 200), 100);
  EXPECT_EQ(p.after_chunk(50, 200), std::nullopt);  // more than announced: still 100
  DownloadProgress unknown;
  // A missing or zero announced length never yields a percentage.
  EXPECT_EQ(unknown.after_chunk(10, std::nullopt), std::nullopt);
  EXPECT_EQ(unknown.after_chunk(10, 0), std::nullopt);
  DownloadProgress huge;
  // UINT64_MAX / 2 over UINT64_MAX is just under half, so it truncates to 49 without overflowing.
  EXPECT_EQ(huge.after_chunk(UINT64_MAX / 2, UINT64_MAX), 49);
}

TEST_F(CycleTest, OversizedPackagesAreRefused) {
  offer("1.2.0");
  serve_package(*package_);
  // 1024 bytes is far below the 307200-byte package.
  options_.updater.max_package_bytes = 1024;
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(pending_update_version(), std::nullopt);
}

TEST_F(CycleTest, AFailedCheckKeepsTheEarlierSuccessAndThePendingSlot) {
  offer("0.3.0");
  ASSERT_TRUE(run_update_cycle(app_, options_));
  updater_state().store_pending(waiting_update("1.1.0"));
  // The first cycle recorded a successful check at kCheckTime; this cycle fails an hour later.
  server_.route("GET", kManifestPath, [](const auto&) { return FakeReply::text(500, "down"); });
  clock_.advance(std::chrono::hours(1));

  EXPECT_FALSE(run_update_cycle(app_, options_));

  auto st = status();
  EXPECT_EQ(st.state, "ready");
  EXPECT_EQ(st.available, "1.1.0");
  // Both timestamps stay at the earlier success rather than the failed attempt an hour later.
  EXPECT_EQ(st.checked_at_ms, kCheckTime);
  EXPECT_EQ(st.message, "Nie mogę teraz sprawdzić aktualizacji.");
  EXPECT_EQ(load_persisted(app_).last_success_ms, kCheckTime);
}

TEST_F(CycleTest, UnusableManifestsFailTheCheck) {
  // The replies are non-JSON text, a manifest with no entry for this platform, a 404, and a body
  // of 2 << 20 = 2097152 spaces.
  const FakeReply replies[] = {
      FakeReply::text(200, "not json"),
      FakeReply::json(
          200, {{"version", "1.2.0"},
                {"platforms", {{"darwin-x86_64", {{"url", "https://x"}, {"signature", "s"}}}}}}),
      FakeReply::text(404, "missing"),
      FakeReply::text(200, std::string(2 << 20, ' ')),
  };
  for (const auto& reply : replies) {
    server_.route("GET", kManifestPath, [reply](const auto&) { return reply; });
    EXPECT_FALSE(run_update_cycle(app_, options_));
    EXPECT_EQ(status().state, "offline");
  }
  EXPECT_EQ(load_persisted(app_).tracking_since_ms, kCheckTime);
}

TEST_F(CycleTest, DevChannelReadsItsOwnManifest) {
  store_connector(std::nullopt, "dev");
  server_.route("GET", "/vevudizizu/dev/latest-linux.json",
                [](const auto&) { return FakeReply::empty(204); });
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().channel, "dev");
  // The endpoint is the base URL, then the channel folder, then latest-<platform>.json; with false
  // as the second argument, the stable folder is used.
  EXPECT_EQ(update_endpoint_url("https://u.example/vevudizizu", false, "linux"),
            "https://u.example/vevudizizu/stable/latest-linux.json");
}

TEST_F(CycleTest, PlaceholderKeyDisablesEveryCycleAndTouchesNothing) {
  // With the placeholder key, the cycle stops before making any request or writing a state file.
  app_.set_app_config_text(R"({"updater":{"pubkey":"VLM_UPDATER_PUBKEY_PLACEHOLDER"}})");
  EXPECT_FALSE(run_update_cycle(app_, options_));
  auto st = status();
  EXPECT_EQ(st.state, "disabled");
  EXPECT_EQ(st.message, "Aktualizacje jeszcze nie są włączone.");
  EXPECT_TRUE(server_.requests().empty());
  // The check passes whether there is no state file path at all or the path does not exist.
  EXPECT_FALSE(update_state_path(app_).has_value() &&
               std::filesystem::exists(*update_state_path(app_)));

  // The page command runs the same cycle (the placeholder keeps it off the network).
  auto answer = update_check_now(app_);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["state"], "disabled");
}

TEST_F(CycleTest, BrokenKeysAndAddressesAreAPreparationError) {
  // A configured key that cannot be read as a key fails preparation with this message.
  app_.set_app_config_text(R"({"updater":{"pubkey":"bm90IGEga2V5"}})");
  EXPECT_FALSE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().message,
            "Nie mogę przygotować aktualizacji: Klucz publiczny aktualizacji jest nieczytelny.");

  app_.set_app_config_text(R"({"updater":{"pubkey":")" + keys_->configured_key() + "\"}}");
  // The key is now valid but the URL uses ftp, so the cycle is refused before any request and
  // before the state file is written.
  options_.base_url = "ftp://127.0.0.1/vevudizizu";
  EXPECT_FALSE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().state, "error");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(*update_state_path(app_)));
}

TEST_F(CycleTest, CheckNowRefusesWhileACycleRuns) {
  // Holding update_lock makes update_check_now see a cycle that is already running.
  std::unique_lock held(updater_state().update_lock);
  auto answer = update_check_now(app_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Sprawdzanie już trwa.");
}

class HttpsCycleTest : public CycleTest {
 protected:
  // The fake server presents the test server certificate, and allow_http set to false forbids
  // plain HTTP URLs.
  HttpsCycleTest()
      : CycleTest(FakeTls{velmora::test_support::test_certificates().server_cert_pem,
                          velmora::test_support::test_certificates().server_key_pem}) {
    options_.updater.allow_http = false;
  }
};

TEST_F(HttpsCycleTest, DownloadsOverHttpsTrustingOnlyTheGivenAuthority) {
  offer("1.2.0");
  serve_package(*package_);

  // The built-in roots do not know the test authority.
  EXPECT_FALSE(run_update_cycle(app_, options_));
  // Without the test authority the TLS check fails, so the check is reported as offline.
  EXPECT_EQ(status().state, "offline");

  // Only this authority's PEM is passed as trusted roots.
  options_.updater.trusted_roots_pem = velmora::test_support::test_certificates().ca_pem;
  EXPECT_TRUE(run_update_cycle(app_, options_));
  EXPECT_EQ(status().state, "ready");
  EXPECT_EQ(pending_update_version(), "1.2.0");
}

TEST_F(HttpsCycleTest, RedirectsToPlainHttpAreNotFollowed) {
  FakeService plain;
  plain.route("GET", kPackagePath, [](const auto&) {
    return FakeReply::text(200, *package_, "application/octet-stream");
  });
  offer("1.2.0");
  // plain is captured by reference, which is safe because it outlives the cycle that calls this
  // route.
  server_.route("GET", kPackagePath, [&](const auto&) {
    auto reply = FakeReply::text(302, "");
    reply.headers.emplace_back("Location", plain.base_url() + kPackagePath);
    return reply;
  });
  options_.updater.trusted_roots_pem = velmora::test_support::test_certificates().ca_pem;

  EXPECT_TRUE(run_update_cycle(app_, options_));

  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().message, "Nie udało się pobrać wersji 1.2.0: przekierowanie na inny adres (" +
                                  plain.base_url() + std::string(kPackagePath) +
                                  ") nie jest dozwolone");
  // The plain server never received the redirected request.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace velmora::update
