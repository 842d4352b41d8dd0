/*
 * Wraps each accepted TCP connection in an endpoint that a printer simulator talks through. The
 * listener binds, listens and learns its port once in the constructor; accept() then polls for the
 * next connection and hands over the connected socket, which the endpoint owns from then on.
 * Writes, reads, an abortive hang-up and a wait for delivery all act on that one socket. Once
 * hang_up() resets the socket, or the connector is seen gone, reads return empty and writes do
 * nothing.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace velmora::test_support {
namespace {

class TcpEndpoint final : public SimEndpoint {
 public:
  TcpEndpoint(UniqueFd fd, const std::atomic<bool>* stop) : SimEndpoint(stop), fd_(std::move(fd)) {}

  void write(std::string_view bytes) override {
    // Sends until every byte has gone, dropping whatever a partial send took; it stops quietly on
    // an error or once hang_up() has closed the socket.
    while (!bytes.empty() && fd_) {
      // MSG_NOSIGNAL turns a send to a connector that already closed into an error return, instead
      // of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // An abortive close: the connector sees a reset, as when a printer is switched off mid-write.
  void hang_up() override {
    if (!fd_) return;
    // Lingering on with a zero timeout makes the close drop any unsent data and send a reset
    // instead of the usual shutdown.
    linger abort{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd_.reset();
  }

  bool connector_gone() const override { return gone_; }

  // The connector's side acknowledges bytes once they wait in its socket.
  bool wait_delivered(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int unacknowledged = 0;
    // SIOCOUTQ counts the bytes in the send queue that the peer has not yet acknowledged. The loop
    // ends when that count is zero; a failing ioctl or a closed socket also ends it with true.
    while (fd_ && ::ioctl(fd_.get(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 protected:
  std::string receive(std::chrono::milliseconds wait) override {
    if (!fd_ || gone_) return {};
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout or a poll error gives an empty string, the same as a read that yields nothing.
    // Only gone_ tells that the connector left.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    // A zero read is an orderly close by the connector. Any error other than EINTR or EAGAIN is
    // treated the same way, so later calls return at once.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) gone_ = true;
    return {};
  }

 private:
  UniqueFd fd_;
  bool gone_ = false;
};

[[noreturn]] void fail_setup(const char* what) {
  // Carries the errno left by the call that just failed.
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog, uint32_t address)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!fd_) fail_setup("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  // The zeroed address holds port 0, so bind lets the system choose a port. getsockname then
  // writes the assigned port back into the same address, with len as both input and output.
  socklen_t len = sizeof addr;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) fail_setup("bind");
  if (::listen(fd_.get(), backlog) != 0) fail_setup("listen");
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail_setup("getsockname");
  port_ = ntohs(addr.sin_port);
}

std::unique_ptr<SimEndpoint> LoopbackListener::accept(std::chrono::milliseconds wait,
                                                      const std::atomic<bool>* stop) {
  pollfd p{fd_.get(), POLLIN, 0};
  // A zero wait only checks once, and a negative one blocks without limit. A timeout and a poll
  // error both give nullptr.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return nullptr;
  UniqueFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // A failed accept4 also gives nullptr, so callers cannot tell it from a timeout.
  if (!conn) return nullptr;
  return std::make_unique<TcpEndpoint>(std::move(conn), stop);
}

}  // namespace velmora::test_support
