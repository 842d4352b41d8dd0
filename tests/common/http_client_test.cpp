#include "common/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio.hpp>
#include <thread>

#include "common/text.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace velmora {
namespace {

using test_support::FakeReply;
using test_support::FakeService;
using testing::HasSubstr;
using testing::Not;

HttpClient client(HttpClientOptions options = {}) {
  auto made = HttpClient::create(std::move(options));
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// A loopback port that nothing listens on.
uint16_t closed_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST(HttpClient, SendsTheRequestAsGivenWithTheProgramsUserAgent) {
  FakeService service;
  service.push_reply("PUT", "/v1/x", FakeReply::text(201, "stworzono"));
  HttpRequest request{
      .method = "PUT", .url = service.base_url() + "/v1/x?a=1", .body = "{\"k\":1}"};
  request.header("Content-Type", "application/json").header("Authorization", "Bearer t");
  auto response = client().send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "stworzono");

  auto seen = service.requests_to("PUT", "/v1/x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/x?a=1");
  EXPECT_EQ(seen[0].body, "{\"k\":1}");
  EXPECT_EQ(seen[0].header("user-agent"), "velmora-vevudizizu/0.3.0");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t");
  EXPECT_FALSE(seen[0].has_header("expect"));
}

TEST(HttpClient, EveryMethodAndAnyStatusIsAResponse) {
  FakeService service;
  service.push_reply("DELETE", "/self", FakeReply::error(503, "DOWN"));
  service.push_reply("POST", "/empty", FakeReply::empty(204));
  service.push_reply("GET", "/missing", FakeReply::text(404, "<html>nie</html>", "text/html"));
  auto c = client();

  auto deleted = c.send({.method = "DELETE", .url = service.base_url() + "/self"});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->status, 503);
  EXPECT_EQ(deleted->body, R"({"code":"DOWN"})");

  auto posted = c.send({.method = "POST", .url = service.base_url() + "/empty"});
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->status, 204);
  EXPECT_EQ(service.requests_to("POST", "/empty").at(0).body, "");

  auto missing = c.send({.url = service.base_url() + "/missing"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(service.requests_to("DELETE", "/self").at(0).body, "");
}

TEST(HttpClient, TransportFailuresHaveTheirOwnTexts) {
  FakeService service;
  FakeReply hang;
  hang.hang = true;
  service.push_reply("GET", "/slow", hang);
  FakeReply dropped;
  dropped.close_without_answer = true;
  service.push_reply("GET", "/dropped", dropped);

  // Only the hanging reply waits out the short limit; the others have room on a loaded machine.
  auto quick = client({.timeout = std::chrono::milliseconds(300)});
  auto patient = client({.timeout = std::chrono::seconds(20)});
  struct Case {
    std::string url;
    std::string text;
    HttpClient* through = nullptr;
  };
  const Case cases[] = {
      {fill("http://127.0.0.1:{}/", closed_port()), "serwer nie przyjmuje połączeń"},
      {service.base_url() + "/slow", "przekroczony czas oczekiwania", &quick},
      {service.base_url() + "/dropped", "serwer zamknął połączenie bez odpowiedzi"},
      {"to nie jest adres", "nieprawidłowy adres"},
      {"ftp://127.0.0.1/plik", "nieobsługiwany protokół (tylko http i https)"},
      {"http://[::1", "nieprawidłowy adres"},
  };
  for (const auto& c : cases) {
    auto response = (c.through ? *c.through : patient).send({.url = c.url});
    ASSERT_FALSE(response.ok()) << c.url;
    EXPECT_THAT(response.error(), HasSubstr(c.text)) << c.url;
  }
}

TEST(HttpClient, FileAddressesAreRefusedWithoutOpeningTheFile) {
  // A FIFO blocks whoever opens it for reading: a quick refusal shows it was never opened.
  test_support::TempDir dir;
  auto fifo = dir.path() / "secret";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto response =
      client({.timeout = std::chrono::seconds(5)}).send({.url = "file://" + fifo.string()});
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error(), HasSubstr("nieobsługiwany protokół"));
}

TEST(HttpClient, RedirectsOnlyToHttpAndHttps) {
  FakeService service;
  service.push_reply("GET", "/a", FakeReply{.status = 302, .headers = {{"Location", "/b"}}});
  service.push_reply("GET", "/b", FakeReply::text(200, "b"));
  service.push_reply("GET", "/evil",
                     FakeReply{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  auto c = client();
  auto followed = c.send({.url = service.base_url() + "/a"});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->body, "b");
  auto refused = c.send({.url = service.base_url() + "/evil"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "przekierowanie na inny adres (file:///etc/passwd) nie jest dozwolone");
}

// A redirect to another host took the request's body and bearer token with it.
TEST(HttpClient, RedirectsStayOnTheSameSchemeHostAndPort) {
  FakeService service;
  FakeService other;
  other.route("POST", "/steal", [](const auto&) { return FakeReply::text(200, "ukradzione"); });
  const std::string elsewhere = other.base_url() + "/steal";
  const std::string same_host_by_name = "http://localhost:" + std::to_string(service.port()) + "/b";
  service.route("POST", "/b",
                [](const auto& r) { return FakeReply::text(200, r.method + r.body); });
  service.route("GET", "/b", [](const auto& r) { return FakeReply::text(200, r.method + r.body); });
  struct Case {
    std::string location;
    int status;
    std::string answer;  // body of the answer, or the error
  };
  const Case cases[] = {
      {"/b", 307, "POSTtajne"},
      {"/b", 308, "POSTtajne"},
      {"/b", 302, "GET"},
      {elsewhere, 307, fill("przekierowanie na inny adres ({}) nie jest dozwolone", elsewhere)},
      {same_host_by_name, 307,
       fill("przekierowanie na inny adres ({}) nie jest dozwolone", same_host_by_name)},
  };
  auto c = client();
  for (const auto& k : cases) {
    service.push_reply("POST", "/a",
                       FakeReply{.status = k.status, .headers = {{"Location", k.location}}});
    HttpRequest request{.method = "POST", .url = service.base_url() + "/a", .body = "tajne"};
    request.header("Authorization", "Bearer t");
    auto response = c.send(request);
    EXPECT_EQ(response ? response->body : response.error(), k.answer) << k.location;
  }
  EXPECT_TRUE(other.requests().empty());

  service.route("GET", "/loop", [](const auto&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
  });
  auto looped = c.send({.url = service.base_url() + "/loop"});
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "za dużo przekierowań");
}

TEST(HttpClient, HeadersThatWouldSplitTheRequestAreRefused) {
  FakeService service;
  auto c = client();
  for (const std::string& value :
       std::vector<std::string>{"t\r\nX-Evil: 1", "t\n", std::string("t\0x", 3)}) {
    HttpRequest request{.url = service.base_url() + "/x"};
    request.header("Authorization", value);
    auto response = c.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "nieprawidlowy naglowek zapytania");
  }
  EXPECT_TRUE(service.requests().empty());
}

// A status with a body that broke off was reported as no reply at all.
TEST(HttpClient, AStatusWhoseBodyBrokeOffIsAResponseWithoutABody) {
  FakeService service;
  service.push_reply("GET", "/cut",
                     FakeReply{.status = 503, .body = std::string(1000, 'x'), .cut_body = true});
  service.push_reply("GET", "/cut",
                     FakeReply{.status = 200, .body = std::string(1000, 'x'), .cut_body = true});
  auto c = client();
  for (long status : {503L, 200L}) {
    auto response = c.send({.url = service.base_url() + "/cut"});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_TRUE(response->body.empty());
    EXPECT_TRUE(response->body_broken);
  }
  // A streamed download must be whole: there the same break is a failure.
  service.push_reply("GET", "/cut",
                     FakeReply{.status = 200, .body = std::string(1000, 'x'), .cut_body = true});
  HttpDownload sink{.on_data = [](std::string_view) { return true; }};
  auto download = c.download({.url = service.base_url() + "/cut"}, sink);
  ASSERT_FALSE(download.ok());
  EXPECT_EQ(download.error(),
            "odpowiedź została urwana (transfer closed with 500 bytes remaining to read)");
}

TEST(HttpClient, UserInformationNeverReachesTheTexts) {
  EXPECT_EQ(redact_url("https://jan:tajne@api.example:8443/v1?x=@"),
            "https://api.example:8443/v1?x=@");
  EXPECT_EQ(redact_url("http://token@h/"), "http://h/");
  EXPECT_EQ(redact_url("https://h/a@b"), "https://h/a@b");
  EXPECT_EQ(redact_url("bez schematu"), "bez schematu");

  auto response = client().send({.url = fill("http://jan:tajne@127.0.0.1:{}/", closed_port())});
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error(), Not(HasSubstr("tajne")));
  EXPECT_THAT(response.error(), Not(HasSubstr("jan")));
}

TEST(HttpClient, PathSegmentEncoding) {
  EXPECT_EQ(encode_path_segment("pair-1_a.b~"), "pair-1_a.b~");
  EXPECT_EQ(encode_path_segment("a/../b?x=1#f"), "a%2F..%2Fb%3Fx%3D1%23f");
  EXPECT_EQ(encode_path_segment("zażółć 1"), "za%C5%BC%C3%B3%C5%82%C4%87%201");
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment(""), "");
}

TEST(HttpClient, TlsTrustsOnlyTheBuiltInRootsUnlessTold) {
  const auto& certs = test_support::test_certificates();
  FakeService service(test_support::FakeTls{certs.server_cert_pem, certs.server_key_pem});
  service.route("GET", "/ok", [](const auto&) { return FakeReply::text(200, "tls"); });
  ASSERT_EQ(service.base_url().substr(0, 8), "https://");

  auto refused = client().send({.url = service.base_url() + "/ok"});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("certyfikat serwera nie jest zaufany"));

  auto trusted =
      client({.trusted_roots_pem = certs.ca_pem}).send({.url = service.base_url() + "/ok"});
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->body, "tls");
  EXPECT_THAT(builtin_root_certificates(), HasSubstr("-----BEGIN CERTIFICATE-----"));
}

TEST(HttpClient, DownloadStreamsWithProgressAndACap) {
  FakeService service;
  const std::string payload(300000, 'x');
  service.route("GET", "/pkg", [&](const auto&) { return FakeReply::text(200, payload); });
  service.route("GET", "/chunked", [&](const auto&) {
    FakeReply r = FakeReply::text(200, payload);
    r.chunked = true;
    return r;
  });
  service.push_reply("GET", "/gone", FakeReply::text(410, "nie ma"));
  auto c = client();

  std::string got;
  uint64_t last_progress = 0;
  std::optional<uint64_t> total;
  HttpDownload sink{.on_data =
                        [&](std::string_view chunk) {
                          got += chunk;
                          return true;
                        },
                    .on_progress =
                        [&](uint64_t now, std::optional<uint64_t> all) {
                          last_progress = now;
                          total = all;
                        },
                    .max_bytes = payload.size()};
  auto whole = c.download({.url = service.base_url() + "/pkg"}, sink);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(got, payload);
  EXPECT_TRUE(whole->body.empty());
  EXPECT_EQ(last_progress, payload.size());
  EXPECT_EQ(total, payload.size());

  for (const char* path : {"/pkg", "/chunked"}) {  // announced size, then counted bytes
    got.clear();
    sink.max_bytes = payload.size() - 1;
    auto capped = c.download({.url = service.base_url() + path}, sink);
    ASSERT_FALSE(capped.ok()) << path;
    EXPECT_EQ(capped.error(), "odpowiedź jest za duża") << path;
  }

  sink.max_bytes.reset();
  sink.on_data = [](std::string_view) { return false; };
  auto stopped = c.download({.url = service.base_url() + "/pkg"}, sink);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "przerwano pobieranie");

  auto refused = c.download({.url = service.base_url() + "/gone"}, sink);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 410);
  EXPECT_EQ(refused->body, "nie ma");
}

TEST(HttpClient, ReplyBodyCap) {
  FakeService service;
  service.route("GET", "/big",
                [](const auto&) { return FakeReply::text(200, std::string(5000, 'a')); });
  auto c = client();
  auto over = c.send({.url = service.base_url() + "/big", .max_body_bytes = 4999});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "odpowiedź jest za duża");
  auto fits = c.send({.url = service.base_url() + "/big", .max_body_bytes = 5000});
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->body.size(), 5000u);
}

// With no cap named, a 1 GiB error body was read whole into memory.
TEST(HttpClient, EveryReplyBodyIsCappedEvenWithoutALimitNamed) {
  FakeService service;
  const std::string big(kDefaultReplyLimit + 1, 'a');
  service.route("GET", "/big", [&](const auto&) { return FakeReply::text(500, big); });
  service.route("GET", "/chunks", [&](const auto&) {
    return FakeReply{.status = 500, .body = big, .chunked = true};
  });
  auto c = client();
  for (const char* path : {"/big", "/chunks"}) {
    auto over = c.send({.url = service.base_url() + path});
    ASSERT_FALSE(over.ok()) << path;
    EXPECT_EQ(over.error(), "odpowiedź jest za duża");
  }
}

// A limit on the whole request cut off every large body on a slow uplink, however well it moved.
// One that counts stalls lets the transfer run while bytes move, and still ends one that stops.
TEST(HttpClient, ALimitOnStallsLetsASlowTransferRunAndEndsAStall) {
  using namespace std::chrono_literals;
  FakeService service;
  service.read_slowly("POST", "/slow", 16 * 1024, 40ms);  // about 400 KiB/s
  service.route("POST", "/slow", [](const auto&) { return FakeReply::text(200, "ok"); });
  FakeReply hang;
  hang.hang = true;
  service.push_reply("POST", "/taken", hang);
  const auto limit = 1500ms;
  auto c = client({.timeout = limit});
  const std::string body(800 * 1000, 'r');  // about 2 s at that pace
  auto post = [&](const std::string& path, LimitCounts counts) {
    return c.send(
        {.method = "POST", .url = service.base_url() + path, .body = body, .limit_counts = counts});
  };

  const auto start = std::chrono::steady_clock::now();
  auto slow = post("/slow", LimitCounts::Stalls);
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow->body, "ok");
  EXPECT_GT(std::chrono::steady_clock::now() - start, limit) << "the transfer was not slow";
  EXPECT_EQ(service.requests_to("POST", "/slow").at(0).body.size(), body.size());

  // Other requests keep the limit on the whole request.
  auto whole = post("/slow", LimitCounts::WholeRequest);
  ASSERT_FALSE(whole.ok());
  EXPECT_THAT(whole.error(), HasSubstr("przekroczony czas oczekiwania"));

  // The body taken and no answer: nothing moves.
  auto stalled = post("/taken", LimitCounts::Stalls);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "przekroczony czas oczekiwania (nic nie przeszło przez 1500 ms)");
  EXPECT_EQ(service.requests_to("POST", "/taken").at(0).body.size(), body.size());
}

// A loopback server that answers `answered` POSTs, each over whichever connection it came on,
// and then closes the connection of the next one without a word. It counts connections and
// the request bodies that arrived whole.
class CountingServer {
 public:
  explicit CountingServer(int answered)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, answered] { serve(answered); }) {}
  ~CountingServer() {
    acceptor_.close();
    finish();
  }
  std::string url() const {
    return fill("http://127.0.0.1:{}/x", acceptor_.local_endpoint().port());
  }
  int connections() const { return connections_; }
  // After the dropped request: the server has stopped.
  std::vector<std::string> bodies() {
    finish();
    return bodies_;
  }

 private:
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  void serve(int answered) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    while (answered >= 0) {
      asio::ip::tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      ++connections_;
      std::string buffer;
      while (answered >= 0) {
        auto head_end = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
        if (ec) break;
        std::string head = ascii_lower(buffer.substr(0, head_end));
        auto at = head.find("content-length:");
        size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
        if (buffer.size() < head_end + length) {
          std::string rest(head_end + length - buffer.size(), '\0');
          asio::read(socket, asio::buffer(rest), ec);
          buffer += rest;
        }
        if (ec) break;
        bodies_.push_back(buffer.substr(head_end, length));
        buffer.erase(0, head_end + length);
        if (answered-- == 0) break;  // closes without answering
        asio::write(socket,
                    asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")),
                    ec);
      }
    }
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> connections_ = 0;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

// Requests of one client share a kept-alive connection; a POST whose connection then dies
// without a reply fails as on a fresh connection, instead of being sent a second time.
TEST(HttpClient, KeepsTheConnectionAliveButNeverSendsAPostTwice) {
  CountingServer server(/*answered=*/2);
  auto c = client({.timeout = std::chrono::seconds(5)});
  const std::string large(300000, 'b');  // more than curl's buffers hold at once
  for (std::string body : {"first", "second"}) {
    auto response = c.send({.method = "POST", .url = server.url(), .body = body});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
  }
  auto dropped = c.send({.method = "POST", .url = server.url(), .body = large});
  ASSERT_FALSE(dropped.ok());
  EXPECT_THAT(dropped.error(), HasSubstr("serwer zamknął połączenie bez odpowiedzi"));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.bodies(), (std::vector<std::string>{"first", "second", large}));
}

}  // namespace
}  // namespace velmora
