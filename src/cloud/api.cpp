/*
 * Turns service requests into JSON answers or Polish sentences. api_post_json sorts the keys and
 * hands the compact text to api_post_text, which adds the content type and an optional bearer
 * token, sends the request and passes the outcome to json_answer. json_answer splits the outcome
 * three ways: no response becomes no_connection_text, a status outside 200–299 becomes
 * api_error_message, and a 2xx body is parsed strictly, or read as null when it is empty. Refusal
 * bodies are parsed leniently, so an error code is still found in a body with repeated keys.
 */
#include "cloud/api.h"

#include <algorithm>
#include <array>

#include "build_config.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// One row of kErrorTable: the service's error code and the sentence shown in its place.
struct CodeText {
  std::string_view code;
  std::string_view text;
};

constexpr std::array<CodeText, 9> kErrorTable = {{
    {"CONNECTOR_REVOKED", "Urzadzenie zostalo wyrejestrowane w panelu."},
    {"NOT_FOUND", "Ten serwer nie obsluguje jeszcze parowania urzadzen. Sprawdz „Adres serwera…”."},
    {"FORBIDDEN", "To urzadzenie nie ma uprawnien do tej operacji."},
    {"CONNECTOR_ASSERTION_INVALID", "Serwer nie przyjal podpisu urzadzenia."},
    {"CONNECTOR_SUSPENDED",
     "Urzadzenie jest zawieszone w panelu. Wznow je tam, zeby znowu dzialalo."},
    {"CONNECTOR_KEY_IN_USE", "To urzadzenie jest juz sparowane z lecznica."},
    {"CONNECTOR_PAIRING_USED", "Ten kod zostal juz uzyty."},
    {"CONNECTOR_PAIRING_EXPIRED", "Kod wygasl. Popros o nowy w panelu."},
    {"CONNECTOR_PAIRING_INVALID", "Nie ma takiego kodu parowania."},
}};

// A refusal's body or message quoted in a text: enough to recognise it, short enough to show.
constexpr size_t kQuotedBodyLimit = 300;

// Lenient parse for refusal bodies: a repeated key keeps its last value, and unparseable text
// gives nullopt rather than an error, so the caller can fall back to the raw body.
std::optional<Json> parse_reply(std::string_view body) {
  auto parsed = parse_json(body, DuplicateKeys::KeepLast);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Only a string-valued code counts; a missing body, a non-object or a numeric code all give
// nullopt.
std::optional<std::string> code_of(const std::optional<Json>& json) {
  if (!json || !json->is_object()) return std::nullopt;
  auto code = json->find("code");
  if (code == json->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

std::string api_url_or_default(const Stored& stored) {
  // Trailing slashes are stripped one at a time, so a value ending in two slashes loses both, and
  // a value made only of slashes becomes empty.
  std::string url = stored.api_url ? *stored.api_url : build::kDefaultApiUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string api_base_url(const App& app) { return api_url_or_default(load_stored(app)); }

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout) {
  auto client = HttpClient::create(HttpClientOptions{.timeout = timeout});
  if (!client) return fail(fill("Nie moge otworzyc klienta HTTP: {}", client.error()));
  return client;
}

HttpRequest& add_bearer_auth(HttpRequest& request, std::string_view token) {
  return request.header("Authorization", fill("Bearer {}", token));
}

std::string no_connection_text(std::string_view url, std::string_view error) {
  return fill("Brak polaczenia z {}: {}", redact_url(url), error);
}

Result<Json> api_post_json(HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, const Json& body) {
  return api_post_text(client, url, token, to_compact(sorted_keys(body)));
}

Result<Json> api_post_text(HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, std::string body) {
  HttpRequest request{.method = "POST", .url = url, .body = std::move(body)};
  request.header("Content-Type", "application/json");
  if (token) add_bearer_auth(request, *token);
  return json_answer(url, client.send(request));
}

Result<Json> json_answer(std::string_view url, const Result<HttpResponse>& response) {
  if (!response) return fail(no_connection_text(url, response.error()));
  if (response->status < 200 || response->status > 299) {
    return fail(api_error_message(response->status, response->body));
  }
  // A 2xx reply with no body, such as a 204, is a success holding JSON null rather than a parse
  // failure.
  if (response->body.empty()) return Json(nullptr);
  return json_reply_or_error(response->body);
}

std::optional<std::string> read_error_code(std::string_view body) {
  return code_of(parse_reply(body));
}

// A code found in kErrorTable wins over the status, so a 404 whose body carries
// CONNECTOR_PAIRING_INVALID shows that row's sentence. A 404 with an unknown or absent code gets
// the fixed address sentence. Any other status shows the string `message`, or failing that the raw
// body, each cut to kQuotedBodyLimit; status 500 with {"message":"x"} gives "Serwer odpowiedzial
// 500: x".
std::string api_error_message(long status, std::string_view body) {
  auto json = parse_reply(body);
  if (auto code = code_of(json)) {
    auto row = std::find_if(kErrorTable.begin(), kErrorTable.end(),
                            [&](const CodeText& r) { return r.code == *code; });
    if (row != kErrorTable.end()) return std::string(row->text);
  }
  if (status == 404) return "Pod tym adresem nie ma naszego API. Sprawdz „Adres serwera…”.";
  if (json && json->is_object()) {
    auto message = json->find("message");
    if (message != json->end() && message->is_string()) {
      return fill("Serwer odpowiedzial {}: {}", status,
                  shorten_text(message->get_ref<const std::string&>(), kQuotedBodyLimit));
    }
  }
  return fill("Serwer odpowiedzial {}: {}", status, shorten_text(body, kQuotedBodyLimit));
}

std::optional<std::string> reply_text(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Json> json_reply_or_error(std::string_view body) {
  // Success replies are parsed strictly: a repeated key makes the whole reply unreadable instead
  // of silently picking one of its values.
  auto parsed = parse_json(body, DuplicateKeys::Refuse);
  if (!parsed) return fail(fill("Nieczytelna odpowiedz serwera: {}", parsed.error()));
  return parsed;
}

}  // namespace velmora::cloud
