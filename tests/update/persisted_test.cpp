/*
 * Tests the updater record kept in config/update.json. It covers strict reading by
 * parse_persisted, the pretty form that gets written, updates through app_ by
 * record_check_success, record_startup_attempt and note_check_failure, the seven-day rule for
 * failed checks, the startup-attempt decision, concurrent writers and clamping in now_ms.
 * PersistedTest writes the file directly to set up earlier states, and load_persisted reads back
 * what the code under test left.
 */
#include "update/persisted.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/files.h"
#include "update/check_failure.h"
#include "update/setters.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

// 86,400,000 ms; ages below are whole multiples of it around the fixed instant kNow.
constexpr int64_t kDay = 24 * 3600 * 1000LL;
constexpr int64_t kNow = 1'800'000'000'000;

class PersistedTest : public UpdateTest {
 protected:
  std::filesystem::path file() const { return dir_.path() / "config" / "update.json"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(write_file(file(), text).ok());
  }
  // Setups go through persisted_to_text, the same writer the code under test uses.
  void write(const Persisted& p) { write(persisted_to_text(p)); }
};

TEST(ParsePersisted, ReadsKeysInAnyOrderAndRefusesTheWholeFileOnAnyFault) {
  // Brace order is last_success_ms, tracking_since_ms, startup_attempt, as the first case maps 1,
  // 2 and the attempt.
  const Persisted full{1, 2, StartupAttempt{"1.2.0", "0.3.0"}};
  struct Case {
    const char* text;
    Persisted expected;
  };
  // Unknown keys are skipped, even with duplicate keys inside them, and null reads as absent. A
  // duplicate known key, trailing text, a fraction, a string number, 2^63, a missing or mistyped
  // nested field, a non-object or a leading BOM refuses the whole file.
  const Case cases[] = {
      {R"({"startup_attempt":{"from":"0.3.0","version":"1.2.0","x":1},
           "tracking_since_ms":2,"last_success_ms":1})",
       full},
      {R"({"last_success_ms":5,"extra":[1,2],"startup_attempt":null})", {5, {}, {}}},
      {R"({"last_success_ms":-9223372036854775808})", {INT64_MIN, {}, {}}},
      {" {} \n", {}},
      {R"({"last_success_ms":5,"x":{"a":1,"a":[2]}})", {5, {}, {}}},
      // the records of the launcher and of a confirmed start
      {R"({"confirmed":"0.3.1","failed_starts":{"reason":"sygnał 11","count":2,"version":"0.3.2"},
           "given_up":{"version":"0.3.0","back_to":"0.2.9","reason":"kod wyjścia 1"}})",
       {.confirmed = "0.3.1",
        .failed_starts = FailedStarts{"0.3.2", 2, "sygnał 11"},
        .given_up = GivenUp{"0.3.0", "0.2.9", "kod wyjścia 1"}}},
      {R"({"confirmed":null,"failed_starts":null,"given_up":null})", {}},
      // refused: every one of these reads as empty
      {R"({"last_success_ms":1,"last_success_ms":2})", {}},
      {R"({"last_success_ms":1} x)", {}},
      {R"({"last_success_ms":1.5})", {}},
      {R"({"last_success_ms":"1"})", {}},
      {R"({"last_success_ms":9223372036854775808})", {}},
      {R"({"last_success_ms":1,"startup_attempt":{"version":"1.2.0"}})", {}},
      {R"({"last_success_ms":1,"startup_attempt":{"version":"1","from":3}})", {}},
      {R"({"last_success_ms":1,"startup_attempt":{"version":"1","from":"2","from":"2"}})", {}},
      {R"({"last_success_ms":1,"startup_attempt":"1.2.0"})", {}},
      {R"({"last_success_ms":1,"confirmed":3})", {}},
      {R"({"last_success_ms":1,"failed_starts":{"version":"1","count":"2","reason":"x"}})", {}},
      {R"({"last_success_ms":1,"given_up":{"version":"1","reason":"x"}})", {}},
      {R"([1])", {}},
      {"", {}},
      {"\xEF\xBB\xBF{\"last_success_ms\":1}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_persisted(c.text), c.expected) << c.text;
}

TEST_F(PersistedTest, WritesThePrettyFormWithAllKeysAndKeepsTheOtherFields) {
  EXPECT_EQ(load_persisted(app_), Persisted{});
  record_check_success(app_, 1700000000123);
  // All three basic keys are always written, null when absent, with two-space indentation and no
  // final newline.
  EXPECT_EQ(read_file(file()).bytes,
            "{\n  \"last_success_ms\": 1700000000123,\n  \"tracking_since_ms\": null,\n"
            "  \"startup_attempt\": null\n}");

  // record_check_success replaces only last_success_ms, so the tracking start 7 and the attempt
  // written here stay.
  write(Persisted{{}, 7, StartupAttempt{"1.2.0", "0.2.9"}});
  record_check_success(app_, 9);
  EXPECT_EQ(
      read_file(file()).bytes,
      "{\n  \"last_success_ms\": 9,\n  \"tracking_since_ms\": 7,\n"
      "  \"startup_attempt\": {\n    \"version\": \"1.2.0\",\n    \"from\": \"0.2.9\"\n  }\n}");
  record_startup_attempt(app_, "1.3.0", "0.3.0");
  EXPECT_EQ(load_persisted(app_), (Persisted{9, 7, StartupAttempt{"1.3.0", "0.3.0"}}));

  // The start records follow, each only once it happened.
  write(Persisted{.confirmed = "0.3.0",
                  .failed_starts = FailedStarts{"0.3.1", 1, "sygnał 11"},
                  .given_up = GivenUp{"0.2.1", "0.2.0", "kod wyjścia 1"}});
  // confirmed, failed_starts and given_up are written after the basic keys and only when set,
  // unlike the basic keys in the form above.
  EXPECT_EQ(read_file(file()).bytes,
            "{\n  \"last_success_ms\": null,\n  \"tracking_since_ms\": null,\n"
            "  \"startup_attempt\": null,\n  \"confirmed\": \"0.3.0\",\n"
            "  \"failed_starts\": {\n    \"version\": \"0.3.1\",\n    \"count\": 1,\n"
            "    \"reason\": \"sygnał 11\"\n  },\n"
            "  \"given_up\": {\n    \"version\": \"0.2.1\",\n    \"back_to\": \"0.2.0\",\n"
            "    \"reason\": \"kod wyjścia 1\"\n  }\n}");
}

TEST_F(PersistedTest, NothingIsWrittenWithoutAConfigurationFolder) {
  // With no configuration folder, both writers below do nothing and the failure reports plain
  // offline.
  app_.set_config_error("no folder");
  record_check_success(app_, 1);
  note_check_failure(app_, "x", kNow);
  EXPECT_EQ(load_persisted(app_), Persisted{});
  EXPECT_EQ(status().state, "offline");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));
}

TEST_F(PersistedTest, FailedChecksFollowTheSevenDayRule) {
  struct Case {
    const char* name;
    Persisted before;
    bool waiting;
    const char* state;
    bool stale;
  };
  // kNow - 7·kDay is exactly 604,800,000 ms old and still counts as recent; one more millisecond
  // is stale. A future success counts as recent, and a recent success outweighs an old tracking
  // start. INT64_MIN reads as stale. A waiting update keeps the state ready while the message
  // still turns stale.
  const Case cases[] = {
      {"no file", {}, false, "offline", false},
      {"exactly seven days", {kNow - 7 * kDay, {}, {}}, false, "offline", false},
      {"seven days and 1 ms", {kNow - 7 * kDay - 1, {}, {}}, false, "error", true},
      {"success in the future", {kNow + kDay, {}, {}}, false, "offline", false},
      {"tracking eight days", {{}, kNow - 8 * kDay, {}}, false, "error", true},
      {"success wins over tracking", {kNow - kDay, kNow - 30 * kDay, {}}, false, "offline", false},
      {"far past", {INT64_MIN, {}, {}}, false, "error", true},
      {"waiting, recent", {kNow - kDay, {}, {}}, true, "ready", false},
      {"waiting, stale", {kNow - 8 * kDay, {}, {}}, true, "ready", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater_state().reset();
    std::filesystem::remove(file());
    // Only a non-empty earlier state is written, so the "no file" case really has no file.
    if (c.before != Persisted{}) write(c.before);
    if (c.waiting) updater_state().store_pending(waiting_update("1.2.0"));
    // Sets checked_at_ms to 5; the failure afterwards keeps that time.
    set_update_uptodate(app_, 5);

    note_check_failure(app_, "brak sieci", kNow);

    auto s = status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.available, c.waiting ? std::optional<std::string>("1.2.0") : std::nullopt);
    EXPECT_EQ(s.checked_at_ms, 5);
    EXPECT_EQ(s.message, c.stale ? "Od ponad tygodnia nie mogę sprawdzić aktualizacji: brak sieci"
                                 : "Nie mogę teraz sprawdzić aktualizacji.");
    // Only a computer with nothing recorded starts the count.
    auto after = load_persisted(app_);
    EXPECT_EQ(after.tracking_since_ms, c.before == Persisted{} ? kNow : c.before.tracking_since_ms);
    EXPECT_EQ(after.last_success_ms, c.before.last_success_ms);
  }
}

TEST(StartupAttempt, EachVersionIsTriedOncePerRunningVersion) {
  const std::optional<StartupAttempt> tried_here = StartupAttempt{"1.2.0", "0.3.0"};
  const std::optional<StartupAttempt> tried_before = StartupAttempt{"1.2.0", "0.2.0"};
  // Not tried again only when both the version and the running version it was tried from match;
  // "v1.2.0" counts as different, so the version is compared as text.
  EXPECT_FALSE(should_attempt_startup_install(tried_here, "1.2.0"));
  EXPECT_TRUE(should_attempt_startup_install(tried_here, "1.2.1"));
  EXPECT_TRUE(should_attempt_startup_install(tried_here, "v1.2.0"));
  EXPECT_TRUE(should_attempt_startup_install(tried_before, "1.2.0"));
  EXPECT_TRUE(should_attempt_startup_install(std::nullopt, "1.2.0"));
}

TEST_F(PersistedTest, ConcurrentChangesOfDifferentFieldsAreNotLost) {
  // Each thread rewrites a different field 30 times. Both last values surviving, 30 and "29",
  // shows no read-modify-write lost the other's change.
  std::thread attempts([&] {
    for (int i = 0; i < 30; ++i) record_startup_attempt(app_, "1.2.0", std::to_string(i));
  });
  for (int i = 1; i <= 30; ++i) record_check_success(app_, i);
  attempts.join();
  auto p = load_persisted(app_);
  EXPECT_EQ(p.last_success_ms, 30);
  ASSERT_TRUE(p.startup_attempt);
  EXPECT_EQ(p.startup_attempt->from, "29");
}

TEST(NowMs, ClampsTimesBeforeTheEpoch) {
  struct Before : Clock {
    // A wall clock 5 ms before the epoch, which now_ms clamps to 0.
    int64_t now_ms() const override { return -5; }
    Monotonic monotonic() const override { return {}; }
    void sleep_for(std::chrono::milliseconds) override {}
    int local_hour() const override { return 0; }
  } clock;
  EXPECT_EQ(update::now_ms(clock), 0);
  // 1.6e12 ms is a lower bound showing the real clock is read in milliseconds since the epoch.
  EXPECT_GT(update::now_ms(system_clock()), 1'600'000'000'000);
}

}  // namespace
}  // namespace velmora::update
