#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// A ws or wss address taken apart.
struct WebSocketAddress {
  bool tls = false;
  std::string host;         // without brackets for an IPv6 literal
  uint16_t port = 0;        // the default port (80, 443) when the address names none
  std::string host_header;  // host as written, with the port when the address names one
  std::string target;       // path and query, "/" at least

  bool operator==(const WebSocketAddress&) const = default;
};

// Only ws:// and wss:// addresses; user information is dropped. The error says what is wrong.
Result<WebSocketAddress> parse_websocket_address(std::string_view url);

struct WebSocketOptions {
  // Root authorities in place of the built-in ones (PEM); tests trust their own CA this way.
  std::optional<std::string> trusted_roots_pem;
  // Redirects followed at most; each keeps the scheme, host and port.
  int max_redirects = 3;
  // Connecting, TLS and the opening handshake of one address, each at most this long.
  std::chrono::milliseconds handshake_limit = std::chrono::seconds(30);
  // A peer silent for half of this gets a ping; silent for all of it, the connection ends. This
  // is how a peer that vanished without closing is noticed.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(60);
  uint64_t max_message_bytes = 1024 * 1024;
};

// A blocking WebSocket client connection for one thread: TLS is checked against the built-in
// roots, the opening handshake carries only the five headers the protocol needs, pings are
// answered while reading. A close frame or a protocol violation from the peer drops the
// connection at once, and so does destroying it: there is never a closing handshake to wait for.
class WebSocketConnection {
 public:
  static Result<WebSocketConnection> open(std::string_view url,
                                          const WebSocketOptions& options = {});

  WebSocketConnection(WebSocketConnection&&) noexcept;
  WebSocketConnection& operator=(WebSocketConnection&&) noexcept;
  ~WebSocketConnection();

  Result<void> send_text(std::string_view text);
  // The next text message; binary messages are skipped. Every end of the connection is an
  // error, a close from the peer included.
  Result<std::string> read_text();

  struct Impl;

 private:
  explicit WebSocketConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
