/*
 * Tests ServiceClient::send against the fake service of the CloudTest fixture. After pair(), a
 * client made from the app and clock sends requests whose replies are queued with push_reply. The
 * tests check the reply or error text the client returns and the requests the fake recorded. The
 * first test covers replies the caller does not read; the second covers the reply size limit, the
 * timeout and a revoked connector.
 */
#include "cloud/service_client.h"

#include <gtest/gtest.h>

#include "cloud/access_token.h"
#include "cloud_fixture.h"

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using namespace std::chrono_literals;

using ServiceClientTest = CloudTest;

TEST_F(ServiceClientTest, AReplyThatIsNotReadNeverFailsItsRequest) {
  pair();
  auto service = ServiceClient::create(app_, clock_);
  ASSERT_TRUE(service.ok()) << service.error();
  // The three sizes are 0, 10,000 and 8 << 20 = 8,388,608 bytes. With read_reply false, none of
  // them may fail the request, and the returned body stays empty.
  for (size_t size : {size_t{0}, size_t{10'000}, size_t{8 << 20}}) {
    service_.push_reply("POST", "/v1/anything", FakeReply::text(201, std::string(size, 'x')));
    auto reply = service->send(
        {.method = "POST", .path = "/v1/anything", .body = "{}", .read_reply = false});
    ASSERT_TRUE(reply.ok()) << size << ": " << reply.error();
    EXPECT_EQ(reply->status, 201);
    EXPECT_TRUE(reply->body.empty());
  }
  auto sent = service_.requests_to("POST", "/v1/anything");
  ASSERT_EQ(sent.size(), 3u);
  // Only the first request's headers are checked. Its bearer token must be the last token the fake
  // connector API issued.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + api_.issued_tokens().back());
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(ServiceClientTest, LimitsOfOneRequest) {
  pair();
  auto service = ServiceClient::create(app_, clock_);
  ASSERT_TRUE(service.ok()) << service.error();
  service_.push_reply("GET", "/v1/big", FakeReply::text(200, std::string(2000, 'x')));
  // The 2000-byte body exceeds max_reply_bytes of 1000, so the call must fail with an error rather
  // than return a cut reply.
  auto big = service->send({.path = "/v1/big", .max_reply_bytes = 1000});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "Brak polaczenia z serwerem: odpowiedź jest za duża");

  FakeReply hang;
  hang.hang = true;
  service_.push_reply("GET", "/v1/slow", hang);
  auto slow = service->send({.path = "/v1/slow", .timeout = 300ms});
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(slow.error().starts_with("Brak polaczenia z serwerem: przekroczony czas oczekiwania"))
      << slow.error();

  reset_cloud_state();
  api_.revoke("conn-1");
  auto refused = service->send({.path = "/v1/connector/self"});
  ASSERT_FALSE(refused.ok());
  // The refusal reaches the caller as kRevokedText exactly, with no connection prefix added.
  EXPECT_EQ(refused.error(), kRevokedText) << "the token's text, unchanged";
}

}  // namespace
}  // namespace velmora::cloud
