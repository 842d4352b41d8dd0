#include "cloud/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "common/text.h"
#include "support/fake_service.h"

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using test_support::FakeService;
using testing::HasSubstr;
using testing::StartsWith;

TEST(ServiceAddress, StoredOrBuiltInWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> stored;
    std::string url;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.velmora.example"},
      {"https://inny.example///", "https://inny.example"},
      {"", ""},
      {" http://x/ ", " http://x/ "},  // nothing but slashes at the very end is removed
      {"///", ""},
  };
  for (const auto& c : cases) {
    Stored s;
    s.api_url = c.stored;
    EXPECT_EQ(api_url_or_default(s), c.url);
  }
}

TEST(ServiceErrors, RefusalTextTableAgainstTheService) {
  const std::string suspended =
      "Urzadzenie jest zawieszone w panelu. Wznow je tam, zeby znowu dzialalo.";
  struct Case {
    FakeReply reply;
    std::string text;
  };
  const Case cases[] = {
      {FakeReply::error(401, "CONNECTOR_SUSPENDED", "zawieszony"), suspended},
      {FakeReply::error(404, "CONNECTOR_SUSPENDED", "zawieszony"), suspended},
      {FakeReply::error(400, "CONNECTOR_REVOKED"), "Urzadzenie zostalo wyrejestrowane w panelu."},
      {FakeReply::error(404, "NOT_FOUND"),
       "Ten serwer nie obsluguje jeszcze parowania urzadzen. Sprawdz „Adres serwera…”."},
      {FakeReply::error(403, "FORBIDDEN"), "To urzadzenie nie ma uprawnien do tej operacji."},
      {FakeReply::error(401, "CONNECTOR_ASSERTION_INVALID"),
       "Serwer nie przyjal podpisu urzadzenia."},
      {FakeReply::error(409, "CONNECTOR_KEY_IN_USE"),
       "To urzadzenie jest juz sparowane z lecznica."},
      {FakeReply::error(409, "CONNECTOR_PAIRING_USED"), "Ten kod zostal juz uzyty."},
      {FakeReply::error(410, "CONNECTOR_PAIRING_EXPIRED"), "Kod wygasl. Popros o nowy w panelu."},
      {FakeReply::error(404, "CONNECTOR_PAIRING_INVALID"), "Nie ma takiego kodu parowania."},
      {FakeReply::text(404, "<html>404</html>", "text/html"),
       "Pod tym adresem nie ma naszego API. Sprawdz „Adres serwera…”."},
      {FakeReply::error(404, "connector_revoked"),
       "Pod tym adresem nie ma naszego API. Sprawdz „Adres serwera…”."},
      {FakeReply::error(500, "BOOM", "awaria bazy"), "Serwer odpowiedzial 500: awaria bazy"},
      {FakeReply::json(500, {{"code", "BOOM"}, {"message", ""}}), "Serwer odpowiedzial 500: "},
      {FakeReply::text(502, "Bad Gateway"), "Serwer odpowiedzial 502: Bad Gateway"},
      {FakeReply::error(500, "BOOM"), R"(Serwer odpowiedzial 500: {"code":"BOOM"})"},
      {FakeReply::error(401, "Connector_Suspended", "m"), "Serwer odpowiedzial 401: m"},
      {FakeReply::error(401, "CONNECTOR_CLOCK_SKEW", "zegar"), "Serwer odpowiedzial 401: zegar"},
      {FakeReply::json(503, Json::array({1})), "Serwer odpowiedzial 503: [1]"},
  };
  FakeService service;
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    service.push_reply("POST", "/v1/x", c.reply);
    auto answer =
        api_post_json(*client, service.base_url() + "/v1/x", std::nullopt, Json::object());
    ASSERT_FALSE(answer.ok()) << c.text;
    EXPECT_EQ(answer.error(), c.text);
  }
}

TEST(ServiceErrors, RepliesThatAreAcceptedOrUnreadable) {
  FakeService service;
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  auto post = [&](FakeReply reply) {
    service.push_reply("POST", "/v1/x", std::move(reply));
    return api_post_json(*client, service.base_url() + "/v1/x", std::nullopt, Json::object());
  };
  auto empty = post(FakeReply::empty(204));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_null());
  auto value = post(FakeReply::json(201, {{"a", 1}}));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ((*value)["a"], 1);
  auto broken = post(FakeReply::text(200, "<html>"));
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), StartsWith("Nieczytelna odpowiedz serwera: "));
  EXPECT_GT(broken.error().size(), std::string("Nieczytelna odpowiedz serwera: ").size());
}

// A huge refusal body went whole into the error text, and a repeated key in a reply was taken
// with its last value.
TEST(ServiceErrors, QuotedBodiesAreCutAndRepeatedKeysAreUnreadable) {
  const std::string long_body = "ą" + std::string(1000, 'x');
  const std::string cut = "ą" + std::string(298, 'x') + "…";
  EXPECT_EQ(api_error_message(502, long_body), "Serwer odpowiedzial 502: " + cut);
  EXPECT_EQ(api_error_message(500, to_compact(Json{{"message", long_body}})),
            "Serwer odpowiedzial 500: " + cut);
  EXPECT_EQ(api_error_message(500, "krotko"), "Serwer odpowiedzial 500: krotko");

  FakeService service;
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  service.push_reply("POST", "/v1/x", FakeReply::text(200, R"({"a":1,"a":2})"));
  auto repeated =
      api_post_json(*client, service.base_url() + "/v1/x", std::nullopt, Json::object());
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "Nieczytelna odpowiedz serwera: duplicate field `a`");
}

// A status whose body broke off was "Brak polaczenia"; the body counts as empty instead.
TEST(ServiceErrors, ABodyThatBrokeOffCountsAsEmpty) {
  FakeService service;
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  auto post = [&](int status) {
    service.push_reply(
        "POST", "/v1/x",
        FakeReply{.status = status,
                  .body = R"({"code":"FORBIDDEN","x":")" + std::string(1000, '.') + "\"}",
                  .cut_body = true});
    return api_post_json(*client, service.base_url() + "/v1/x", std::nullopt, Json::object());
  };
  auto ok = post(200);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->is_null()) << ok->dump();
  EXPECT_EQ(post(403).error(), "Serwer odpowiedzial 403: ");
}

TEST(ServiceRequests, JsonBodyInAscendingKeyOrderWithOptionalBearer) {
  FakeService service;
  service.route("POST", "/v1/x", [](const auto&) { return FakeReply::empty(204); });
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  Json body = Json::object();
  body["zeta"] = "ż";
  body["alpha"] = {{"b", 1}, {"a", 2}};
  ASSERT_TRUE(api_post_json(*client, service.base_url() + "/v1/x", "tok", body).ok());
  ASSERT_TRUE(api_post_json(*client, service.base_url() + "/v1/x", std::nullopt, body).ok());
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"alpha":{"a":2,"b":1},"zeta":"ż"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("user-agent"), "velmora-vevudizizu/0.3.0");
  EXPECT_FALSE(seen[1].has_header("authorization"));
}

TEST(ServiceRequests, NoConnectionNamesTheAddressWithoutItsUserInformation) {
  boost::asio::io_context ioc;
  uint16_t port;
  {
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto client = build_http_client();
  ASSERT_TRUE(client.ok());
  auto answer = api_post_json(*client, fill("http://jan:haslo@127.0.0.1:{}/v1/x", port),
                              std::nullopt, Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(),
              StartsWith(fill("Brak polaczenia z http://127.0.0.1:{}/v1/x: ", port)));
  EXPECT_THAT(answer.error(), testing::Not(HasSubstr("haslo")));
}

}  // namespace
}  // namespace velmora::cloud
