/*
 * Runs one WebSocket server connection on a thread of its own with blocking Beast calls. The
 * constructor binds an ephemeral loopback port before the thread starts, so port() and url() are
 * valid at once. serve accepts, performs the handshake and writes the frames, then either blocks
 * until destruction or, with a hang-up time, hands the socket to watch. The flags and the received
 * bytes are shared under one mutex, and one condition variable wakes the serving thread, the
 * hang-up timer and client_hung_up.
 */
#include "support/silent_websocket_peer.h"

#include <sys/socket.h>

// clang-format off
// Before Asio: this Boost's awaitable.hpp uses std::exchange without including it.
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct SilentWebSocketPeer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  bool ended = false;           // the connection is over
  bool client_hung_up = false;  // ... and the client ended it
  bool settled = false;         // client_hung_up is known
  std::string received;
  std::thread thread;

  void serve(const std::vector<PeerFrame>& frames,
             std::optional<std::chrono::milliseconds> hang_up_after) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    // The destructor's shutdown of the acceptor makes a pending accept fail, so serve returns
    // here.
    if (ec) return;
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    // After a failed handshake or write the remaining frames are skipped, but the peer still goes
    // on to wait or watch.
    for (const auto& frame : frames) {
      if (ec) break;
      if (frame.raw) {
        // Raw frames go straight to the TCP socket, past Beast's framing, so a close frame or a
        // broken frame reaches the client exactly as given.
        asio::write(ws.next_layer(), asio::buffer(frame.data), ec);
        continue;
      }
      ws.binary(frame.binary);
      ws.write(asio::buffer(frame.data), ec);
    }
    if (hang_up_after) return watch(ws.next_layer(), *hang_up_after);
    std::unique_lock lock(mutex);
    // Without a hang-up time the connection stays open and silent until the destructor sets
    // stopping.
    changed.wait(lock, [&] { return stopping; });
  }

  // Reads (and answers nothing) until the client ends the connection or the time is up.
  void watch(tcp::socket& socket, std::chrono::milliseconds limit) {
    bool hung_up_here = false;
    // The timer waits out the limit; if reading ended first it does nothing, otherwise it shuts
    // the socket down, which makes read_some fail and ends the loop.
    std::thread hang_up([&] {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, limit, [&] { return ended || stopping; });
      if (ended) return;
      hung_up_here = true;
      ::shutdown(socket.native_handle(), SHUT_RDWR);
    });
    char buffer[4096];
    beast::error_code ec;
    for (;;) {
      size_t n = socket.read_some(asio::buffer(buffer), ec);
      if (ec) break;
      std::lock_guard lock(mutex);
      received.append(buffer, n);
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
    // Joining first makes hung_up_here final before it is read below.
    hang_up.join();
    {
      std::lock_guard lock(mutex);
      // The client ended it exactly when the timer did not shut the socket down.
      client_hung_up = !hung_up_here;
      settled = true;
    }
    changed.notify_all();
  }
};

SilentWebSocketPeer::SilentWebSocketPeer(std::vector<PeerFrame> frames,
                                         std::optional<std::chrono::milliseconds> hang_up_after)
    : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread(
      [this, frames = std::move(frames), hang_up_after] { impl_->serve(frames, hang_up_after); });
}

SilentWebSocketPeer::~SilentWebSocketPeer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->thread.join();
}

uint16_t SilentWebSocketPeer::port() const { return impl_->port; }

bool SilentWebSocketPeer::client_hung_up() const {
  std::unique_lock lock(impl_->mutex);
  // Blocks until watch has decided who ended the connection.
  impl_->changed.wait(lock, [&] { return impl_->settled; });
  return impl_->client_hung_up;
}

std::string SilentWebSocketPeer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::string SilentWebSocketPeer::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/v1/ws";
}

}  // namespace velmora::test_support
