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
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::thread thread;

  void serve(const std::vector<PeerFrame>& frames) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    for (const auto& frame : frames) {
      if (ec) break;
      ws.binary(frame.binary);
      ws.write(asio::buffer(frame.data), ec);
    }
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping; });
  }
};

SilentWebSocketPeer::SilentWebSocketPeer(std::vector<PeerFrame> frames)
    : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this, frames = std::move(frames)] { impl_->serve(frames); });
}

SilentWebSocketPeer::~SilentWebSocketPeer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->thread.join();
}

uint16_t SilentWebSocketPeer::port() const { return impl_->port; }

std::string SilentWebSocketPeer::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/v1/ws";
}

}  // namespace velmora::test_support
