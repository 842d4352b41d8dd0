/*
 * Tests parse_websocket_address and WebSocketConnection against two peers: a FakeService that
 * answers HTTP, the upgrade and WebSocket sessions, and a SilentWebSocketPeer that sends a fixed
 * list of frames and notes what the client did. ws_url turns the service's http or https base
 * address into the matching ws or wss address. A test opens a connection, waits when needed until
 * the service has taken the session in, then sends or reads text and checks the requests the
 * service recorded. They cover address parsing, handshake headers, redirect limits and targets,
 * TLS roots, refused or unreachable peers, bad frames, closes and idle limits.
 */
#include "common/websocket_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/base64.h"
#include "common/text.h"
#include "support/fake_service.h"
#include "support/silent_websocket_peer.h"
#include "support/test_certs.h"

namespace velmora {
namespace {

using test_support::FakeReply;
using test_support::FakeService;
using testing::HasSubstr;

std::string ws_url(const FakeService& service, std::string_view path = "/v1/ws") {
  std::string base = service.base_url();
  return (base.starts_with("https") ? "wss" : "ws") + base.substr(base.find(':')) +
         std::string(path);
}

// A 302 whose only header is Location, which may be absolute, scheme-relative or a bare path.
FakeReply redirect_to(std::string location) {
  FakeReply reply = FakeReply::empty(302);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

TEST(WebSocketAddress, TakesApartWsAndWssAddressesOnly) {
  struct Case {
    std::string url;
    std::optional<WebSocketAddress> expected;  // nothing: refused
  };
  // As the cases show, an address holds: secure or not, the bare host (IPv6 brackets dropped), the
  // port (80 or 443 by default), the host with its port only when one was written, and the path
  // with its query, with the user info and fragment dropped and "/" supplied when the path is
  // empty.
  const std::vector<Case> cases = {
      {"ws://example.org", WebSocketAddress{false, "example.org", 80, "example.org", "/"}},
      {"WSS://u:p@api.example.org:8443/api/v1/ws?x=1#frag",
       WebSocketAddress{true, "api.example.org", 8443, "api.example.org:8443", "/api/v1/ws?x=1"}},
      {"wss://h?q", WebSocketAddress{true, "h", 443, "h", "/?q"}},
      {"ws://[::1]:9000/v1/ws", WebSocketAddress{false, "::1", 9000, "[::1]:9000", "/v1/ws"}},
      {"https://example.org/v1/ws", std::nullopt},
      {"example.org/v1/ws", std::nullopt},
      {"ws://:80/", std::nullopt},
      {"ws://h:0/", std::nullopt},
      {"ws://h:65536/", std::nullopt},
      {"ws://h:8x/", std::nullopt},
      {"ws://h\r\nX-Evil: 1/", std::nullopt},
      {"ws://h/a b", std::nullopt},
      {"ws://[not-ip]/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_websocket_address(c.url);
    if (!c.expected) {
      EXPECT_FALSE(parsed.ok()) << c.url;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error();
    EXPECT_EQ(*parsed, *c.expected) << c.url;
  }
  // The port x is refused, and the error must not echo the password from the user info.
  auto refused = parse_websocket_address("wss://user:secret@h:x/");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), testing::Not(HasSubstr("secret")));
}

TEST(WebSocketConnection, HandshakeCarriesExactlyTheFiveProtocolHeaders) {
  FakeService service;
  auto connection = WebSocketConnection::open(ws_url(service));
  ASSERT_TRUE(connection.ok()) << connection.error();
  ASSERT_TRUE(connection->send_text("hello").ok());
  // The frame reaches the service's record after send_text returns, so the test waits for it.
  ASSERT_TRUE(service.wait_until([&] { return !service.websocket_frames().empty(); }));
  EXPECT_EQ(service.websocket_frames(), std::vector<std::string>{"hello"});

  const auto upgrades = service.requests_to("GET", "/v1/ws");
  ASSERT_EQ(upgrades.size(), 1u);
  std::vector<std::string> names;
  // Only the names are compared, sorted, so the order of sending does not matter, while any extra
  // header would break the list.
  for (const auto& [name, value] : upgrades[0].headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                             "sec-websocket-version", "upgrade"}));
  EXPECT_EQ(upgrades[0].header("host"), fill("127.0.0.1:{}", service.port()));
  EXPECT_EQ(upgrades[0].header("connection"), "Upgrade");
  EXPECT_EQ(upgrades[0].header("upgrade"), "websocket");
  EXPECT_EQ(upgrades[0].header("sec-websocket-version"), "13");
  // The key must decode from base64 to exactly 16 bytes.
  auto key = base64_decode(upgrades[0].header("sec-websocket-key"));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 16u);
}

TEST(WebSocketConnection, FollowsThreeRedirectsButNotAFourth) {
  FakeService service;
  // Routes /r1 to /r2, /r2 to /r3 and /r3 to the upgrade path: three redirects in all.
  for (int hop = 1; hop <= 3; ++hop) {
    service.route("GET", fill("/r{}", hop), [&service, hop](const auto&) {
      return redirect_to(hop == 3 ? ws_url(service) : fill("/r{}", hop + 1));
    });
  }
  auto followed = WebSocketConnection::open(ws_url(service, "/r1"));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(service.requests_to("GET", "/v1/ws").size(), 1u);

  service.clear_requests();
  // Starting at /r0 adds a fourth redirect, which is refused before the upgrade path is ever
  // requested.
  service.route("GET", "/r0", [](const auto&) { return redirect_to("/r1"); });
  auto refused = WebSocketConnection::open(ws_url(service, "/r0"));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("przekierowan"));
  EXPECT_TRUE(service.requests_to("GET", "/v1/ws").empty());
}

// A redirect to another port of the same host was followed, and the access token sent there.
TEST(WebSocketConnection, RedirectsKeepSchemeHostAndPort) {
  const auto& certs = test_support::test_certificates();
  FakeService tls_service(test_support::FakeTls{certs.server_cert_pem, certs.server_key_pem});
  FakeService plain;
  FakeService other_port;
  const WebSocketOptions trusting{.trusted_roots_pem = certs.ca_pem};

  struct Case {
    FakeService* service;
    std::string location;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {&plain, ws_url(other_port), "inny adres"},
      {&plain, fill("ws://localhost:{}/v1/ws", plain.port()), "inny adres"},
      {&plain, "ws://attacker.example/v1/ws", "inny adres"},
      {&plain, fill("//127.0.0.1:{}/v1/ws", other_port.port()), "inny adres"},
      {&tls_service, ws_url(plain), "inny adres"},
      {&plain, ws_url(tls_service), "inny adres"},
      {&plain, fill("http://127.0.0.1:{}/v1/ws", plain.port()), "Niepoprawny adres"},
  };
  for (const auto& c : cases) {
    c.service->push_reply("GET", "/away", redirect_to(c.location));
    auto refused = WebSocketConnection::open(ws_url(*c.service, "/away"), trusting);
    ASSERT_FALSE(refused.ok()) << c.location;
    EXPECT_THAT(refused.error(), HasSubstr(c.refusal)) << c.location;
  }
  // No service received an upgrade request, so no redirect was followed.
  for (auto* service : {&plain, &tls_service, &other_port}) {
    EXPECT_TRUE(service->requests_to("GET", "/v1/ws").empty());
  }
}

TEST(WebSocketConnection, TlsTrustsOnlyTheBuiltInRootsUnlessTold) {
  const auto& certs = test_support::test_certificates();
  FakeService service(test_support::FakeTls{certs.server_cert_pem, certs.server_key_pem});
  // Without trusted_roots_pem the test authority is not trusted, so the opening fails before any
  // upgrade request is recorded.
  EXPECT_FALSE(WebSocketConnection::open(ws_url(service)).ok());
  EXPECT_TRUE(service.requests_to("GET", "/v1/ws").empty());

  auto trusted = WebSocketConnection::open(ws_url(service), {.trusted_roots_pem = certs.ca_pem});
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  // The client's handshake ends before the service has taken the session in.
  ASSERT_TRUE(service.wait_until([&] { return service.websocket_sessions() == 1; }));
  service.websocket_send_all("over tls");
  auto text = trusted->read_text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "over tls");
}

TEST(WebSocketConnection, RefusalsAndUnreachablePeersFailTheOpening) {
  FakeService service;
  auto refused = WebSocketConnection::open(ws_url(service, "/nowhere"));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("(404)"));

  // The listener ends with this block, leaving its port with nothing listening.
  uint16_t closed_port = 0;
  {
    test_support::SilentWebSocketPeer listener;
    closed_port = listener.port();
  }
  auto unreachable = WebSocketConnection::open(fill("ws://127.0.0.1:{}/v1/ws", closed_port));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_THAT(unreachable.error(), HasSubstr("Brak polaczenia WebSocket"));
}

TEST(WebSocketConnection, SkipsBinaryFramesAndEndsOnTextThatIsNotUtf8) {
  // Frames go out in order: a binary frame that read_text passes over, "first", and then text that
  // is not valid UTF-8, which fails the next read.
  test_support::SilentWebSocketPeer peer(
      {{.data = "\x01\x02", .binary = true}, {.data = "first"}, {.data = "bad \xff text"}});
  auto connection = WebSocketConnection::open(peer.url());
  ASSERT_TRUE(connection.ok()) << connection.error();
  auto first = connection->read_text();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "first");
  EXPECT_FALSE(connection->read_text().ok());
}

// After a close frame or a broken frame from the service, the client sent a close of its own and
// waited for the service to hang up, up to the handshake limit (30 s), while the fiscal status
// still showed the socket up. The connection now ends at once, without a close of our own after
// the service's close (a broken frame still gets the protocol's close frame first).
TEST(WebSocketConnection, ACloseOrABrokenFrameFromThePeerEndsTheConnectionAtOnce) {
  struct Case {
    const char* name;
    test_support::PeerFrame frame;
    bool nothing_sent;  // after the service's close: no close of our own
  };
  const Case cases[] = {
      {"close frame", {.data = std::string("\x88\x02\x03\xe8", 4), .raw = true}, true},
      {"reserved opcode", {.data = std::string("\x83\x00", 2), .raw = true}, false},
      {"text that is not UTF-8", {.data = "bad \xff text"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handshake limit of 60 s is longer than the 10 s given to the peer, so a client that
    // waited out that limit would not have hung up first.
    test_support::SilentWebSocketPeer peer({c.frame}, std::chrono::seconds(10));
    auto connection =
        WebSocketConnection::open(peer.url(), {.handshake_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(connection.ok()) << connection.error();
    auto read = connection->read_text();
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(peer.client_hung_up()) << "the client waited for the peer to hang up";
    // Only after the service's close must nothing at all come back; in the other cases a close
    // frame from the client is allowed.
    if (c.nothing_sent) {
      EXPECT_EQ(peer.received(), "");
    }
  }
}

TEST(WebSocketConnection, ASilentPeerIsNoticedWhileAnAnsweringOneIsKept) {
  const WebSocketOptions quick{.idle_limit = std::chrono::milliseconds(300)};

  // The peer sends "ready" and then stays silent, so the second read ends once the 300 ms idle
  // limit has passed.
  test_support::SilentWebSocketPeer silent({{.data = "ready"}});
  auto lost = WebSocketConnection::open(silent.url(), quick);
  ASSERT_TRUE(lost.ok()) << lost.error();
  ASSERT_TRUE(lost->read_text().ok());
  auto ended = lost->read_text();
  ASSERT_FALSE(ended.ok());
  EXPECT_THAT(ended.error(), HasSubstr("przestal odpowiadac"));

  // The service answers the pings, so a quiet second longer than the limit ends nothing.
  FakeService service;
  auto kept = WebSocketConnection::open(ws_url(service), quick);
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_TRUE(service.wait_until([&] { return service.websocket_sessions() == 1; }));
  // The send comes 1 s later, more than three idle limits, from another thread while read_text
  // blocks here; the join follows the read so that the thread ends before the service does.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    service.websocket_send_all("still here");
  });
  auto text = kept->read_text();
  later.join();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "still here");
}

TEST(WebSocketConnection, ACloseFromTheServiceEndsTheRead) {
  FakeService service;
  auto connection = WebSocketConnection::open(ws_url(service));
  ASSERT_TRUE(connection.ok()) << connection.error();
  // Waits for the session first, or the close could run before the service holds any session to
  // close.
  ASSERT_TRUE(service.wait_until([&] { return service.websocket_sessions() == 1; }));
  service.websocket_close_all();
  EXPECT_FALSE(connection->read_text().ok());
}

}  // namespace
}  // namespace velmora
