/*
 * Opens WebSocket connections over TCP or TLS and moves text messages over them, each call
 * blocking until its single operation ends. parse_websocket_address splits a ws or wss URL. open
 * loops over connect_once, which builds an Impl (its own io_context, an optional TLS context and
 * one stream), resolves the host and runs the TCP, TLS and WebSocket handshakes, following
 * same-origin redirects. send_text and read_text then drive the stream through run, while a
 * control callback and a per-step check close the socket when the peer closes or the protocol
 * breaks, and read_text reports which.
 */
#include "common/websocket_client.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>

#include "common/http_client.h"
#include "common/text.h"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Bytes that could end or split a request line or a header: never passed on.
bool has_unsafe_bytes(std::string_view text) {
  // The cast makes bytes from 0x80 up compare as large, so UTF-8 passes while control bytes, space
  // and DEL do not.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Accepts IPv4 and IPv6 text forms; it decides bracketed hosts and whether a name is sent in the
// TLS handshake.
bool is_ip_address(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Runs one asynchronous operation to its end on the connection's own I/O context. Timers of the
// stream (ping, idle limit) run meanwhile; they stay queued for the next operation. `after_step`
// runs after every handler.
template <class Start, class Step>
beast::error_code run(asio::io_context& ioc, Start&& start, Step&& after_step) {
  std::optional<beast::error_code> result;
  // The handler keeps only the code; further arguments such as a byte count are ignored.
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  // A context that earlier ran out of work stays stopped and runs nothing more until it is
  // restarted.
  ioc.restart();
  while (!result && ioc.run_one() > 0) after_step();
  // run_one returning 0 before any result means the context ran out of work, and that reads as
  // operation_aborted.
  return result.value_or(asio::error::operation_aborted);
}

template <class Start>
beast::error_code run(asio::io_context& ioc, Start&& start) {
  return run(ioc, std::forward<Start>(start), [] {});
}

// A time-out and a closed stream get their own sentences; any other code uses the library's
// message.
std::string failure_text(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "serwer przestal odpowiadac";
  if (ec == websocket::error::closed) return "serwer zamknal polaczenie";
  return ec.message();
}

Result<WebSocketAddress> follow_redirect(const WebSocketAddress& from, std::string_view location) {
  // Checked before the single slash: "//host/path" takes the current scheme and is parsed as a
  // full address, so the recursion runs once.
  if (location.starts_with("//")) {
    const std::string absolute = std::string(from.tls ? "wss:" : "ws:") + std::string(location);
    return follow_redirect(from, absolute);
  }
  // A bare path keeps scheme, host, port and Host header; its fragment is cut and its query kept.
  if (location.starts_with("/")) {
    WebSocketAddress next = from;
    next.target = std::string(location.substr(0, location.find('#')));
    if (has_unsafe_bytes(next.target)) return fail("Niepoprawne przekierowanie WebSocket");
    return next;
  }
  // Anything else must be a full ws or wss address; a relative path such as "next" has no "://"
  // and fails here.
  auto next = VV_TRY(parse_websocket_address(location));
  // As the HTTP client: the access token that follows the opening goes nowhere but where the
  // first address led, so scheme, host and port stay.
  if (next.tls != from.tls || ascii_lower(next.host) != ascii_lower(from.host) ||
      next.port != from.port) {
    return fail(fill("Przekierowanie WebSocket na inny adres odrzucone: {}", redact_url(location)));
  }
  return next;
}

}  // namespace

Result<WebSocketAddress> parse_websocket_address(std::string_view url) {
  const auto refuse = [&] {
    return fail(fill("Niepoprawny adres WebSocket: {}", redact_url(url)));
  };
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return refuse();
  WebSocketAddress address;
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme == "wss") {
    address.tls = true;
  } else if (scheme != "ws") {
    return refuse();
  }
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('#'));
  const size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  // User information is dropped up to the last @, so it reaches neither the Host header nor the
  // target.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  // Brackets hold an address literal whose colons would otherwise split off a port; the text
  // inside must parse as an IP address.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse();
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return refuse();
      port_text = after.substr(1);
    }
    if (!is_ip_address(std::string(host))) return refuse();
  } else {
    // Otherwise the last colon starts the port; any colon left in the host fails the character
    // check.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (!std::all_of(host.begin(), host.end(), is_host_char)) return refuse();
  }
  if (host.empty()) return refuse();

  address.port = address.tls ? 443 : 80;
  // An empty port after the colon keeps the default; from_chars refuses signs and trailing bytes,
  // and 0 and values past 65535 are refused too.
  if (port_text && !port_text->empty()) {
    unsigned port = 0;
    const auto* end = port_text->data() + port_text->size();
    auto [stop, error] = std::from_chars(port_text->data(), end, port);
    if (error != std::errc() || stop != end || port == 0 || port > 65535) return refuse();
    address.port = static_cast<uint16_t>(port);
  }
  address.host = std::string(host);
  // The Host header keeps brackets and port as written, minus a lone trailing colon.
  address.host_header = std::string(authority);
  if (port_text && port_text->empty()) address.host_header.pop_back();
  address.target = tail.starts_with('/') ? std::string(tail) : fill("/{}", tail);
  if (has_unsafe_bytes(address.target)) return refuse();
  return address;
}

// Members are destroyed in reverse order, so the streams go before the TLS context they use, and
// all of them before ioc, which they are bound to.
struct WebSocketConnection::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> ssl;
  // Exactly one of the two is set.
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<SecureStream> secure;
  beast::flat_buffer buffer;
  // Why this side dropped the connection while reading, if it did.
  enum class Dropped { No, PeerClosed, ProtocolBroken } dropped = Dropped::No;

  template <class F>
  auto with_stream(F&& f) {
    // Both calls must give one type, which is why the callers' lambdas return 0 when they need
    // nothing back.
    return plain ? f(*plain) : f(*secure);
  }

  // Ends the TCP connection at once: no closing handshake of our own, no wait for the peer's.
  void drop(Dropped why) {
    // Only the first reason is kept; later drops still close the socket.
    if (dropped == Dropped::No) dropped = why;
    with_stream([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      return 0;
    });
  }

  ~Impl() {
    // No stream exists when the TLS context could not be made; otherwise the socket is closed at
    // once, with no closing handshake.
    if (!plain && !secure) return;
    drop(dropped);
  }
};

namespace {

struct Attempt {
  std::unique_ptr<WebSocketConnection::Impl> impl;
  websocket::response_type response;
  beast::error_code error;
  bool answered = false;  // the handshake's answer was read
  std::string failure;    // set when nothing was sent
};

Result<void> make_ssl_context(WebSocketConnection::Impl& impl, const WebSocketOptions& options) {
  impl.ssl.emplace(asio::ssl::context::tls_client);
  // Older TLS versions are refused.
  SSL_CTX_set_min_proto_version(impl.ssl->native_handle(), TLS1_2_VERSION);
  // Only the roots built into the program (or a test's own): no system file or folder is read.
  const std::string_view roots =
      options.trusted_roots_pem ? *options.trusted_roots_pem : builtin_root_certificates();
  beast::error_code ec;
  impl.ssl->add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
  if (ec) return fail(fill("Nie moge wczytac certyfikatow: {}", ec.message()));
  return {};
}

template <class Stream>
void handshake(WebSocketConnection::Impl& impl, Stream& ws, const WebSocketAddress& address,
               const tcp::resolver::results_type& endpoints, const WebSocketOptions& options,
               Attempt& attempt) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_after(options.handshake_limit);
  attempt.error = run(impl.ioc, [&](auto handler) { tcp_layer.async_connect(endpoints, handler); });
  if (attempt.error) return;
  beast::error_code ignored;
  // Small frames go out without waiting; a failure to set this is ignored.
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);

  if constexpr (std::is_same_v<Stream, SecureStream>) {
    auto& tls = ws.next_layer();
    // A server name is sent only for hosts that are not IP literals.
    if (!is_ip_address(address.host)) {
      SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str());
    }
    // The handshake then fails on a chain not rooted in the loaded roots, and the callback also
    // requires the certificate to name address.host.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(address.host));
    // Re-armed so the TLS handshake gets a full handshake_limit of its own.
    tcp_layer.expires_after(options.handshake_limit);
    attempt.error = run(impl.ioc, [&](auto handler) {
      tls.async_handshake(asio::ssl::stream_base::client, handler);
    });
    if (attempt.error) return;
  }

  // From here on the WebSocket's own timers apply.
  tcp_layer.expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = options.handshake_limit;
  limits.idle_timeout = options.idle_limit;
  limits.keep_alive_pings = true;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(http::field::connection, "Upgrade"); }));
  // A larger incoming message fails the read.
  ws.read_message_max(options.max_message_bytes);
  attempt.error = run(impl.ioc, [&](auto handler) {
    ws.async_handshake(attempt.response, address.host_header, address.target, handler);
  });
  // Errors of the WebSocket's own category come after an answer was read.
  attempt.answered =
      attempt.error.category() == beast::error_code(websocket::error::upgrade_declined).category();
}

Attempt connect_once(const WebSocketAddress& address, const WebSocketOptions& options) {
  Attempt attempt;
  attempt.impl = std::make_unique<WebSocketConnection::Impl>();
  auto& impl = *attempt.impl;
  if (address.tls) {
    if (auto made = make_ssl_context(impl, options); !made) {
      attempt.failure = made.error();
      return attempt;
    }
    impl.secure = std::make_unique<SecureStream>(impl.ioc, *impl.ssl);
  } else {
    impl.plain = std::make_unique<PlainStream>(impl.ioc);
  }
  tcp::resolver resolver(impl.ioc);
  beast::error_code ec;
  // Resolving blocks and runs before any timer is armed, so handshake_limit does not bound it.
  const auto endpoints = resolver.resolve(address.host, std::to_string(address.port), ec);
  if (ec) {
    attempt.failure = fill("Nie moge znalezc serwera {}: {}", address.host, ec.message());
    return attempt;
  }
  impl.with_stream([&](auto& ws) {
    handshake(impl, ws, address, endpoints, options, attempt);
    return 0;
  });
  // The Attempt owns impl even on failure, so its destructor closes whatever was opened.
  return attempt;
}

}  // namespace

Result<WebSocketConnection> WebSocketConnection::open(std::string_view url,
                                                      const WebSocketOptions& options) {
  auto address = VV_TRY(parse_websocket_address(url));
  // Each round is a fresh connection, and the previous Attempt is destroyed as its round ends.
  // With max_redirects 2, two redirects are followed and a third 3xx answer fails.
  for (int redirects = 0;; ++redirects) {
    Attempt attempt = connect_once(address, options);
    if (!attempt.failure.empty()) return fail(attempt.failure);
    if (!attempt.error) {
      auto& impl = *attempt.impl;
      // The callback holds the Impl's address, which stays valid after the move below because only
      // the unique_ptr moves.
      impl.with_stream([&impl](auto& ws) {
        // A close from the service ends the connection before the stream answers it.
        ws.control_callback([&impl](websocket::frame_type kind, beast::string_view) {
          if (kind == websocket::frame_type::close) impl.drop(Impl::Dropped::PeerClosed);
        });
        return 0;
      });
      return WebSocketConnection(std::move(attempt.impl));
    }

    const unsigned status = attempt.response.result_int();
    const auto location = attempt.response.find(http::field::location);
    // Only an answered handshake with a 3xx status and a Location field is followed; any other
    // answer is refused with its status.
    if (!attempt.answered || status < 300 || status > 399 || location == attempt.response.end()) {
      if (attempt.answered) return fail(fill("Serwer odmowil polaczenia WebSocket ({})", status));
      return fail(
          fill("Brak polaczenia WebSocket z {}: {}", address.host, failure_text(attempt.error)));
    }
    if (redirects == options.max_redirects) return fail("Za duzo przekierowan WebSocket");
    const auto value = location->value();
    address = VV_TRY(follow_redirect(address, std::string_view(value.data(), value.size())));
  }
}

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr must be able to destroy it.
WebSocketConnection::WebSocketConnection(WebSocketConnection&&) noexcept = default;
WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&&) noexcept = default;
WebSocketConnection::~WebSocketConnection() = default;

Result<void> WebSocketConnection::send_text(std::string_view text) {
  const beast::error_code ec = impl_->with_stream([&](auto& ws) {
    // Set for every message, so each one goes out as text.
    ws.text(true);
    return run(impl_->ioc, [&](auto handler) {
      ws.async_write(asio::buffer(text.data(), text.size()), handler);
    });
  });
  if (ec) return fail(fill("Nie moge wyslac wiadomosci WebSocket: {}", failure_text(ec)));
  return {};
}

Result<std::string> WebSocketConnection::read_text() {
  while (true) {
    impl_->buffer.clear();
    bool text = false;
    const beast::error_code ec = impl_->with_stream([&](auto& ws) {
      // A stream that leaves the open state while its socket is still open is closing: it met
      // a protocol violation and has said so in a close frame. The connection ends now instead
      // of after the peer's answer. (A time-out closes the socket itself.)
      auto result = run(
          impl_->ioc, [&](auto handler) { ws.async_read(impl_->buffer, handler); },
          [&] {
            if (!ws.is_open() && beast::get_lowest_layer(ws).socket().is_open()) {
              impl_->drop(Impl::Dropped::ProtocolBroken);
            }
          });
      // Read even after a failure, but used only when ec is empty.
      text = ws.got_text();
      return result;
    });
    if (ec) {
      std::string why = failure_text(ec);
      // A drop by this side ends the read with the code of its own socket close, so the recorded
      // reason replaces that code's message.
      if (impl_->dropped == Impl::Dropped::PeerClosed) why = failure_text(websocket::error::closed);
      if (impl_->dropped == Impl::Dropped::ProtocolBroken) why = "naruszenie protokolu WebSocket";
      return fail(fill("Polaczenie WebSocket zakonczone: {}", why));
    }
    // Binary messages are read and dropped; the loop waits for the next text message.
    if (text) return beast::buffers_to_string(impl_->buffer.data());
  }
}

}  // namespace velmora
