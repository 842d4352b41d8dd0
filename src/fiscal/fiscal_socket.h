#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/clock.h"
#include "common/websocket_client.h"
#include "fiscal/fiscal_status.h"
#include "fiscal/worker_state.h"

// The WebSocket on which the service announces new fiscal jobs, so that a receipt prints within
// moments instead of at the job poller's next poll. It only listens and wakes the poller.
namespace velmora::fiscal {

// The API address with its first "http" turned into "ws", followed by "/v1/ws".
std::string fiscal_websocket_url(std::string_view api_base);

// The settings are checked this often while unpaired or with printing off.
inline constexpr std::chrono::seconds kSocketIdleCheck{30};
// The wait after a connection ends starts at twice this and doubles up to 60 seconds.
inline constexpr std::chrono::seconds kSocketFirstPause{2};

struct FiscalSocketOptions {
  Clock* clock = &system_clock();  // the waits and the access token's time
  WebSocketOptions websocket;
  FiscalStatusCell* status = &fiscal_status_cell();
  JobWake* wake = &job_wake();
};

// The loop's state and its turns. Used by one thread.
class FiscalSocketLoop {
 public:
  explicit FiscalSocketLoop(App& app, FiscalSocketOptions options = {});

  // One turn: while unpaired or with the model "none", a 30-second wait; otherwise one connection
  // listened to until it ends, then `socket` false with its event and the back-off wait.
  void turn();
  [[noreturn]] void run();

  std::chrono::seconds pause() const { return pause_; }

 private:
  // Connects, authenticates and listens; answers when the connection has ended.
  void listen();
  void handle_message(const std::string& text);
  void set_socket(bool value);

  App& app_;
  FiscalSocketOptions options_;
  std::chrono::seconds pause_ = kSocketFirstPause;
};

// Body of the wake-up thread; never returns.
[[noreturn]] void fiscal_socket_loop(App& app);
[[noreturn]] void fiscal_socket_thread(App& app);

}  // namespace velmora::fiscal
