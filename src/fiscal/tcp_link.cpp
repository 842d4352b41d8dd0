#include "fiscal/tcp_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmora::fiscal {
namespace {

class TcpLink final : public PrinterLink {
 public:
  TcpLink(UniqueFd fd, const Clock& clock) : PrinterLink(clock), fd_(std::move(fd)) {}

  LinkWrite write(std::string_view bytes) override {
    // A connection broken before the write takes none of it. One that breaks during the write
    // may have passed some of it on even when send answers only the error (a reset that comes
    // while send waits for room), so that failure counts as written in part.
    pollfd state{fd_.get(), POLLOUT, 0};
    const bool broken = ::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a printer that hung up gives EPIPE here instead of killing the program.
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error failure = fail(fill(link_text::kWriteFailed, system_error_text(n < 0 ? errno : EIO)));
        if (broken) return failure;
        return LinkWrite::maybe_sent(std::move(failure));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void drain_input() override {
    char buffer[256];
    while (::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  Result<size_t> read_chunk(char* buffer, size_t size) override {
    ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      if (size == 0) return size_t{0};
      return fail(std::string(link_text::kPeerClosed));
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return size_t{0};
    return fail(system_error_text(errno));
  }

 private:
  UniqueFd fd_;
};

timeval to_timeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000),
                 static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

// Waits for a non-blocking connect to finish; 0 on success, else the errno that ended it.
int wait_connected(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
  }
}

}  // namespace

Result<std::unique_ptr<PrinterLink>> connect_printer_tcp(const SocketAddress& address,
                                                         std::chrono::milliseconds timeout,
                                                         const Clock& clock) {
  if (timeout.count() <= 0) return fail(system_error_text(EINVAL));
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(system_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
      0) {
    if (errno != EINPROGRESS) return fail(system_error_text(errno));
    if (int error = wait_connected(fd.get(), timeout)) return fail(system_error_text(error));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(system_error_text(errno));
  }
  int one = 1;
  timeval receive = to_timeval(kLinkReadWait);
  timeval send = to_timeval(kTcpSendTimeout);
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
    return fail(system_error_text(errno));
  }
  return std::unique_ptr<PrinterLink>(std::make_unique<TcpLink>(std::move(fd), clock));
}

}  // namespace velmora::fiscal
