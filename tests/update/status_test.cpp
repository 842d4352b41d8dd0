/*
 * These tests drive the update status setters against a fake app and check the events and tray
 * menus it records. Each setter replaces the process-wide status and emits one update:status event
 * carrying the whole status. The tray menu is set only when the offered version changes. The
 * channel tests store connector settings and read them back through is_dev_channel and
 * channel_host. The last test makes set_tray_menu block until the test thread serves it, to show
 * that a status change does not wait for a menu still being set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "update/channel.h"
#include "update/commands.h"
#include "update/setters.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using testing::ElementsAre;
using Menu = std::optional<std::string>;

// update_status only reads: it reports channel stable when nothing is stored, yet it emits no
// event and sets no menu.
TEST_F(UpdateTest, InitialAnswerDerivesTheChannelWhileTheStoredStatusStaysDev) {
  auto answer = update_status(app_);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(to_compact(*answer),
            R"({"current":"0.3.0","channel":"stable","state":"idle","available":null,)"
            R"("progress":null,"checked_at_ms":null,"message":"Jeszcze nie sprawdzano."})");
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(app_.menus().empty());

  // The first status change publishes the derived channel too.
  set_update_checking(app_);
  ASSERT_EQ(status_events().size(), 1u);
  EXPECT_EQ(status_events()[0]["channel"], "stable");
}

// The stored word is trimmed and compared without case: " DEV\t" gives dev, and "Stable" gives
// stable even with a non-production address. "beta" and the empty word decide nothing, so the
// address does: the staging address gives dev and no address gives stable.
TEST_F(UpdateTest, StoredChannelWordDecidesAndOtherWordsFallBackToTheAddress) {
  struct Case {
    std::optional<std::string> channel;
    std::optional<std::string> api_url;
    bool dev;
  };
  const Case cases[] = {
      {" DEV\t", std::nullopt, true}, {"Stable", "https://staging.example", false},
      {"beta", std::nullopt, false},  {"", "https://staging.example", true},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    store_connector(c.api_url, c.channel);
    EXPECT_EQ(is_dev_channel(app_), c.dev) << c.channel.value_or("<none>");
  }
}

// channel_host drops surrounding spaces, scheme, user info, port, path, query and fragment, then
// lowercases. A trailing dot is kept, so "api.velmora.example." stays a different host.
TEST(ChannelHost, CutsSchemePathUserPortAndCase) {
  struct Case {
    const char* address;
    const char* host;
  };
  const Case cases[] = {
      {"https://api.velmora.example", "api.velmora.example"},
      {"http://api.velmora.example/", "api.velmora.example"},
      {"  api.velmora.example  ", "api.velmora.example"},
      {"https://api.velmora.example:8443/v1?x#y", "api.velmora.example"},
      {"https://user:pw@API.Velmora.Example/path", "api.velmora.example"},
      {"api.velmora.example?q=1", "api.velmora.example"},
      {"https://eu.api.velmora.example", "eu.api.velmora.example"},
      {"https://api.velmora.example.", "api.velmora.example."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_host(c.address), c.host) << c.address;
}

// Stable needs the exact production host after channel_host's cuts; a subdomain, another host or
// the trailing-dot form gives dev.
TEST_F(UpdateTest, AddressesOfTheProductionHostGiveStableAndOthersDev) {
  struct Case {
    const char* api_url;
    bool dev;
  };
  const Case cases[] = {
      {"https://api.velmora.example", false},
      {"http://api.velmora.example", false},
      {"api.velmora.example", false},
      {"https://api.velmora.example:443", false},
      {"https://api.velmora.example/v1", false},
      {"https://me@api.velmora.example", false},
      {"HTTPS://API.VELMORA.EXAMPLE", false},
      {"https://eu.api.velmora.example", true},
      {"https://staging.velmora.example", true},
      {"https://api.velmora.example.", true},
      // Read with its trailing "/" removed, as requests read it: nothing follows the "://".
      {"api.velmora.example:///", false},
  };
  // Each case is saved over the last with no channel word, so only the address decides.
  for (const auto& c : cases) {
    store_connector(c.api_url, std::nullopt);
    EXPECT_EQ(is_dev_channel(app_), c.dev) << c.api_url;
  }
}

// The setters run as one sequence, and each check depends on the fields the earlier calls left
// behind.
TEST_F(UpdateTest, SettersSetTheirStateAvailableTimeAndText) {
  set_update_downloading(app_, "1.2.0", 111);
  auto s = status();
  EXPECT_EQ(s.state, "downloading");
  EXPECT_EQ(s.available, "1.2.0");
  EXPECT_EQ(s.checked_at_ms, 111);
  EXPECT_EQ(s.progress, std::nullopt);
  EXPECT_EQ(s.message, "Pobieram wersję 1.2.0…");

  // The 42 is kept because the state is still downloading.
  set_update_progress(app_, 42);
  EXPECT_EQ(status().progress, 42);

  set_update_ready(app_, "1.2.0");
  s = status();
  EXPECT_EQ(s.state, "ready");
  EXPECT_EQ(s.progress, std::nullopt);
  EXPECT_EQ(s.message, "Wersja 1.2.0 czeka na instalację.");

  // Progress outside a download is cleared at once.
  set_update_progress(app_, 50);
  EXPECT_EQ(status().progress, std::nullopt);

  // Checking changes only the state and message, so available and checked_at_ms still hold 1.2.0
  // and 111 from the download.
  set_update_checking(app_);
  s = status();
  EXPECT_EQ(s.state, "checking");
  EXPECT_EQ(s.available, "1.2.0");
  EXPECT_EQ(s.checked_at_ms, 111);
  EXPECT_EQ(s.message, "Sprawdzam aktualizacje…");

  // Because a previous version is given, the state falls back to ready on 1.2.0 while the message
  // names the failed 1.3.0.
  set_update_download_failed(app_, std::string("1.2.0"), "1.3.0", "brak sieci");
  s = status();
  EXPECT_EQ(s.state, "ready");
  EXPECT_EQ(s.available, "1.2.0");
  EXPECT_EQ(s.message, "Nie udało się pobrać wersji 1.3.0: brak sieci");

  // Without a previous version the state becomes error and available is cleared.
  set_update_download_failed(app_, std::nullopt, "1.3.0", "brak sieci");
  s = status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.available, std::nullopt);

  set_update_already_downloaded(app_, "1.2.0", 222);
  s = status();
  EXPECT_EQ(s.state, "ready");
  EXPECT_EQ(s.available, "1.2.0");
  EXPECT_EQ(s.checked_at_ms, 222);

  set_update_install_failed(app_, "1.2.0", "dysk pelny");
  EXPECT_EQ(status().message, "Instalacja wersji 1.2.0 się nie udała: dysk pelny");
  set_update_installing(app_, "1.2.0");
  EXPECT_EQ(status().message, "Instaluję wersję 1.2.0…");

  set_update_uptodate(app_, 333);
  s = status();
  EXPECT_EQ(s.state, "uptodate");
  EXPECT_EQ(s.available, std::nullopt);
  EXPECT_EQ(s.checked_at_ms, 333);
  EXPECT_EQ(s.message, "Masz najnowszą wersję.");

  set_update_prepare_error(app_, "zly adres");
  EXPECT_EQ(status().message, "Nie mogę przygotować aktualizacji: zly adres");
  set_update_disabled(app_);
  EXPECT_EQ(status().state, "disabled");
  EXPECT_EQ(status().message, "Aktualizacje jeszcze nie są włączone.");
  EXPECT_EQ(status().current, "0.3.0");

  // Every change sent its complete status.
  auto events = status_events();
  // There are 13 setter calls above, counting both progress calls, even the one that was cleared.
  // Each call emits one event, so index 1 is the progress-42 event.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events.back(), update_status_to_json(status()));
  EXPECT_EQ(events[1]["progress"], 42);
}

TEST_F(UpdateTest, TrayMenuFollowsTheOfferOnlyWhenItChanges) {
  set_update_downloading(app_, "1.2.0", 1);  // no offer, as the menu already is
  set_update_ready(app_, "1.2.0");
  set_update_ready(app_, "1.2.0");  // same offer, new message only
  set_update_installing(app_, "1.2.0");
  set_update_install_failed(app_, "1.2.0", "x");
  set_update_download_failed(app_, std::nullopt, "1.3.0", "x");
  // Downloading offers nothing, the same as the initial menu. Ready on the kept 1.2.0 offers it,
  // and the repeated ready adds no menu. Installing withdraws the offer, the install failure
  // offers it again, and the error withdraws it once more.
  EXPECT_THAT(app_.menus(), ElementsAre(Menu("1.2.0"), Menu(), Menu("1.2.0"), Menu()));
}

// Ready does not set available itself; after a reset there is no version, so there is no offer.
TEST_F(UpdateTest, ReadyWithoutAVersionOffersNothing) {
  set_update_ready(app_, "1.2.0");  // available stays absent: only the message names it
  EXPECT_EQ(status().available, std::nullopt);
  EXPECT_TRUE(app_.menus().empty());
}

TEST_F(UpdateTest, AFailedMenuIsRetriedByTheNextChange) {
  app_.set_tray_menu_error("no tray");
  set_update_already_downloaded(app_, "1.2.0", 1);
  EXPECT_TRUE(app_.menus().empty());
  // The failed menu call is not recorded as shown, so the next change with the same offer calls it
  // again.
  EXPECT_EQ(status_events().size(), 1u);  // the change itself stands
  app_.set_tray_menu_error(std::nullopt);
  set_update_ready(app_, "1.2.0");
  EXPECT_THAT(app_.menus(), ElementsAre(Menu("1.2.0")));
}

// set_tray_menu as the shell runs it: the menu is built on the main thread while the caller
// waits. The test thread plays the main thread and serves each request when it chooses.
class MainThreadTrayApp : public test_support::FakeApp {
 public:
  using FakeApp::FakeApp;

  // Each call takes the next ticket, wakes serve_one and blocks until that many requests have been
  // served. The real call then runs after the lock is released.
  Result<void> set_tray_menu(const std::optional<std::string>& offer) override {
    std::unique_lock lock(mutex_);
    const int ticket = ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return served_ >= ticket; });
    lock.unlock();
    return FakeApp::set_tray_menu(offer);
  }
  // Waits until a request is pending, then lets it run.
  void serve_one() {
    // Blocks until some request is waiting, then releases exactly one.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_ > served_; });
    ++served_;
    changed_.notify_all();
  }
  bool pending() {
    std::lock_guard lock(mutex_);
    return asked_ > served_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // asked_ counts the requests made and served_ counts the ones released; their difference is the
  // number of calls still blocked.
  int asked_ = 0, served_ = 0;
};

TEST(TrayOfferTest, AStatusChangeNeverWaitsForAMenuThatIsBeingSet) {
  test_support::TempDir dir;
  MainThreadTrayApp app(dir.path() / "config");
  // This test has no fixture, so the process-wide state is reset by hand here and again at the
  // end.
  updater_state().reset();
  // Runs on its own thread because its menu call blocks until serve_one releases it.
  std::thread download([&] { set_update_already_downloaded(app, "1.2.0", 1); });
  // The download's menu waits for the main thread; meanwhile another change comes.
  while (!app.pending()) std::this_thread::yield();
  // Starts while the download's menu is held and must return without any serve_one.
  auto install = std::async(std::launch::async, [&] { set_update_installing(app, "1.2.0"); });
  // The bound only catches a change that waits for the main thread (on the main thread itself
  // that would never end).
  const bool returned = install.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a status change waited for a menu held on the main thread";
  // The first serve releases the download's call, which records 1.2.0. The second releases a
  // further call that carries no offer, because installing withdrew it.
  app.serve_one();
  // The newest offer wins: the menu is set once more, without the update item.
  app.serve_one();
  download.join();
  install.get();
  // Exactly two menus are recorded: the held offer, then its withdrawal.
  EXPECT_THAT(app.menus(), ElementsAre(Menu("1.2.0"), Menu()));
  updater_state().reset();
}

}  // namespace
}  // namespace velmora::update
