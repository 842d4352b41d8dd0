#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

// The fake service's WebSocket, driven by a plain Beast client as the fiscal worker will be.
namespace velmora::test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

TEST(FakeService, WebSocketRecordsFramesAnswersAndPushes) {
  FakeService service;
  service.on_websocket_text([](const std::string& text) {
    return text == "ping" ? std::vector<std::string>{"pong"} : std::vector<std::string>{};
  });

  asio::io_context ioc;
  beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), service.port()});
  ws.handshake("127.0.0.1", "/v1/ws");
  ASSERT_TRUE(service.wait_until([&] { return service.websocket_sessions() == 1; }));
  EXPECT_EQ(service.requests_to("GET", "/v1/ws").size(), 1u);

  ws.text(true);
  ws.write(asio::buffer(std::string("ping")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "pong");

  service.websocket_send_all(R"({"t":"fiscal"})");
  buffer.clear();
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"t":"fiscal"})");
  EXPECT_EQ(service.websocket_frames(), std::vector<std::string>{"ping"});

  service.websocket_close_all();
  beast::error_code ec;
  buffer.clear();
  ws.read(buffer, ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(service.wait_until([&] { return service.websocket_sessions() == 0; }));
}

TEST(FakeService, QueuedRepliesComeFirstThenTheRouteThenNotFound) {
  FakeService service;
  service.route("POST", "/v1/jobs/{}/result",
                [](const RecordedRequest& r) { return FakeReply::text(200, r.path); });
  service.push_reply("POST", "/v1/jobs/{}/result", FakeReply::empty(503));

  asio::io_context ioc;
  auto post = [&](const std::string& target) {
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), service.port()});
    namespace http = beast::http;
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.body() = "{}";
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return std::make_pair(res.result_int(), res.body());
  };
  EXPECT_EQ(post("/v1/jobs/a/result").first, 503u);
  EXPECT_EQ(post("/v1/jobs/b/result"), std::make_pair(200u, std::string("/v1/jobs/b/result")));
  EXPECT_EQ(post("/v1/jobs/b/c/result").first, 404u);
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(service.requests_to("POST", "/v1/jobs/{}/result").size(), 2u);
}

}  // namespace
}  // namespace velmora::test_support
