/*
 * Tests for the fiscal websocket: the URL helper, and turns of FiscalSocketLoop run against the
 * fake cloud service with a manual clock. The tests check the auth frame, which messages change
 * the socket status or wake the job poller, the backoff after failures, the thirty-second checks
 * when there is nothing to connect, and what happens on revocation and on silence. Each loop gets
 * the fixture's clock, status cell and wake, and socket_events reads back the fiscal:status events
 * the app recorded.
 */
#include "fiscal/fiscal_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/access_token.h"
#include "cloud/cloud_fixture.h"
#include "common/text.h"
#include "fiscal/fiscal_config.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;
using test_support::FakeReply;

// Only the first "http" changes, so "https" becomes "wss" and the "http" inside the host stays. A
// scheme without it, like ftp, only gets the path.
TEST(FiscalWebSocketUrl, TurnsTheFirstHttpIntoWsAndAddsThePath) {
  EXPECT_EQ(fiscal_websocket_url("https://api.example.org/api"), "wss://api.example.org/api/v1/ws");
  EXPECT_EQ(fiscal_websocket_url("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/v1/ws");
  EXPECT_EQ(fiscal_websocket_url("ftp://example.org"), "ftp://example.org/v1/ws");
  EXPECT_EQ(fiscal_websocket_url("https://http.example.org"), "wss://http.example.org/v1/ws");
}

class FiscalSocketTest : public cloud::CloudTest {
 protected:
  // The config is read back so that a save that did not take is reported here, before any turn
  // relies on it.
  void set_model(const std::string& model) {
    FiscalConfig config;
    config.model = model;
    config.connection = "network";
    config.host = "10.0.0.5";
    config.tcp_port = 6666;
    ASSERT_TRUE(save_fiscal_config(app_, config).ok());
    ASSERT_EQ(load_fiscal_config(app_).model, model);
  }

  // A paired computer with a printer, pointed at the fake service.
  void pair_with_printer() {
    pair();
    set_model("posnet");
  }

  // The default 60 s idle limit keeps silence detection out of the way; one test lowers it to 400
  // ms.
  FiscalSocketLoop make_loop(std::chrono::milliseconds idle_limit = 60s) {
    return FiscalSocketLoop(app_, {.clock = &clock_,
                                   .websocket = {.idle_limit = idle_limit},
                                   .status = &status_,
                                   .wake = &wake_});
  }

  // The `socket` values of the fiscal:status events so far.
  std::vector<bool> socket_events() const {
    std::vector<bool> values;
    for (const auto& event : app_.events()) {
      if (event.name == kFiscalStatusEvent) values.push_back(event.payload.at("socket"));
    }
    return values;
  }

  // The events come from the loop's own thread, so this polls in real time. It returns false at
  // the deadline, which lets the caller's ASSERT fail instead of hanging.
  bool wait_for_socket_events(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (socket_events().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // One turn on its own thread; a failed assertion still ends the connection and the thread.
  class TurnThread {
   public:
    // A turn blocks for as long as its connection stays open.
    TurnThread(FiscalSocketLoop& loop, test_support::FakeService& service)
        : service_(service), thread_([&loop] { loop.turn(); }) {}
    ~TurnThread() { join_after_close(); }
    // Only closing the service's websockets ends the blocked turn, so the close must come before
    // the join, or the join would wait forever.
    void join_after_close() {
      if (!thread_.joinable()) return;
      service_.websocket_close_all();
      thread_.join();
    }

   private:
    test_support::FakeService& service_;
    std::thread thread_;
  };

  FiscalStatusCell status_;
  JobWake wake_;
};

TEST_F(FiscalSocketTest, ListensAuthenticatesAndActsOnReadyAndFiscalOnly) {
  pair_with_printer();
  auto loop = make_loop();
  TurnThread thread(loop, service_);

  // The first frame is the auth frame carrying the single token issued for this connection.
  ASSERT_TRUE(service_.wait_until([&] { return !service_.websocket_frames().empty(); }));
  ASSERT_EQ(api_.issued_tokens().size(), 1u);
  EXPECT_EQ(service_.websocket_frames(),
            std::vector<std::string>{R"({"t":"auth","token":")" + api_.issued_tokens().front() +
                                     R"("})"});

  // Nothing but "ready" and "fiscal" has an effect; "ready" is the marker that all came in.
  for (const char* ignored : {R"({"t":"FISCAL"})", R"(["fiscal"])", "fiscal", R"({"t":1})",
                              R"({"kind":"fiscal"})", "{not json"}) {
    service_.websocket_send_all(ignored);
  }
  service_.websocket_send_all(R"({"t":"ready","extra":[1,2]})");
  ASSERT_TRUE(wait_for_socket_events(1));
  EXPECT_EQ(socket_events(), std::vector<bool>{true});
  EXPECT_TRUE(status_.snapshot().socket);
  // A zero wait returns at once; "ready" sets the socket status but never wakes the poller.
  EXPECT_FALSE(wake_.wait(0ms));

  // A second "ready" still emits an event with socket true, so the count reaches two.
  service_.websocket_send_all(R"({"t":"ready"})");
  ASSERT_TRUE(wait_for_socket_events(2));
  service_.websocket_send_all(R"({"t":"fiscal","job":"j-1"})");
  EXPECT_TRUE(wake_.wait(10s));

  // The service ends it: socket false, one event, the first wait of four seconds.
  thread.join_after_close();
  EXPECT_EQ(socket_events(), (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(status_.snapshot().socket);
  EXPECT_EQ(status_.snapshot().state, "off");  // the rest is the job poller's
  // The close costs one sleep, the first backoff pause of 4 s.
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{4s});
}

// Seven failing turns double the pause from 4 s: 4, 8, 16, 32, then 64 s is capped to 60 s. Each
// failure emits one status event. A refused upgrade still makes all seven GET /v1/ws requests,
// while with no token none is made.
TEST_F(FiscalSocketTest, FailuresBackOffFrom4To60SecondsWithAStatusEventEach) {
  pair_with_printer();
  struct Case {
    std::string name;
    std::function<void()> break_it;
    size_t upgrade_requests;
  };
  // The service stays broken from one case to the next; the token cache is emptied in between.
  const std::vector<Case> cases = {
      {"upgrade refused", [&] { service_.set_websocket_path("/elsewhere"); }, 7},
      {"no token",
       [&] {
         service_.route("POST", "/v1/connector/token",
                        [](const auto&) { return FakeReply::error(503, "UNAVAILABLE"); });
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it();
    // Emptying the token cache forces the second case to ask for a new token, and so to hit the
    // 503 route.
    cloud::reset_cloud_state();
    service_.clear_requests();
    // A fresh clock and status per case make the recorded sleeps, and the backoff, start again
    // from zero.
    test_support::ManualClock clock;
    FiscalStatusCell status;
    FiscalSocketLoop loop(app_, {.clock = &clock, .status = &status, .wake = &wake_});
    const size_t before = socket_events().size();
    for (int turn = 0; turn < 7; ++turn) loop.turn();
    EXPECT_EQ(clock.sleeps(),
              (std::vector<std::chrono::milliseconds>{4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    EXPECT_EQ(socket_events().size() - before, 7u);
    EXPECT_EQ(service_.requests_to("GET", "/v1/ws").size(), c.upgrade_requests);
  }
}

TEST_F(FiscalSocketTest, UnpairedOrWithoutAPrinterItOnlyChecksEveryThirtySeconds) {
  auto loop = make_loop();
  loop.turn();  // unpaired
  pair();
  set_model("none");
  loop.turn();
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{30s, 30s}));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(socket_events().empty());
  // Neither turn counted as a failure, so the backoff pause is still its first value.
  EXPECT_EQ(loop.pause(), kSocketFirstPause);
}

TEST_F(FiscalSocketTest, AnOpenConnectionOutlivesTheModelTurnedOff) {
  pair_with_printer();
  auto loop = make_loop();
  TurnThread thread(loop, service_);
  ASSERT_TRUE(service_.wait_until([&] { return !service_.websocket_frames().empty(); }));
  set_model("none");
  service_.websocket_send_all(R"({"t":"fiscal"})");
  EXPECT_TRUE(wake_.wait(10s));
  thread.join_after_close();

  service_.clear_requests();
  loop.turn();
  // After the close comes the 4 s pause; the next turn sees the model "none", sleeps 30 s and
  // sends nothing.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{4s, 30s}));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FiscalSocketTest, ARevokedConnectorIsForgottenAndNoLongerConnects) {
  pair_with_printer();
  api_.revoke("conn-1");
  auto loop = make_loop();
  // The revoked connector is dropped from storage during the turn, which emits cloud:changed and a
  // socket false event.
  loop.turn();
  EXPECT_FALSE(cloud::load_stored(app_).connector_id.has_value());
  const auto events = app_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.name == "cloud:changed" && e.payload == cloud::kRevokedText;
  }));
  EXPECT_EQ(socket_events(), std::vector<bool>{false});

  service_.clear_requests();
  loop.turn();
  EXPECT_TRUE(service_.requests().empty());
  // The next turn behaves as unpaired: a 30 s check without any request.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{4s, 30s}));
}

TEST_F(FiscalSocketTest, AVanishedServiceIsNoticedAndTheSocketTurnsFalse) {
  // The service says "ready" and then goes silent without closing, as one behind a dead
  // network path would.
  service_.websocket_silent_after({R"({"t":"ready"})"});
  pair_with_printer();
  auto loop = make_loop(400ms);
  loop.turn();
  // The silence outlasts the 400 ms idle limit, so the turn ends with socket false, as on a close.
  EXPECT_EQ(socket_events(), (std::vector<bool>{true, false}));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{4s});
}

}  // namespace
}  // namespace velmora::fiscal
