#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/stored.h"
#include "common/app.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"

// Requests to the clinic service: its address, the client, and the texts of its refusals.
namespace velmora::cloud {

// The stored api_url, else the built-in address; trailing "/" removed, nothing else changed.
std::string api_url_or_default(const Stored& stored);
// load_stored, then api_url_or_default.
std::string api_base_url(const App& app);

// The time limit of a request to the service.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(60);

// A client with the program's user agent and a 60-second limit (or the one given), or
// "Nie moge otworzyc klienta HTTP: {}".
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout = kRequestLimit);
// Adds Authorization "Bearer {token}".
HttpRequest& add_bearer_auth(HttpRequest& request, std::string_view token);

// POSTs the body (keys in ascending order) and answers the reply as JSON (null for an empty 2xx
// reply) or the Polish sentence for whatever went wrong.
Result<Json> api_post_json(HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, const Json& body);

// The same with a body that is already compact JSON text (keys in the order they must go out).
Result<Json> api_post_text(HttpClient& client, const std::string& url,
                           const std::optional<std::string>& token, std::string body);

// What became of a request to `url`, read as api_post_json reads it: the reply as JSON (null for
// an empty 2xx reply), or "Brak polaczenia z {url}: {}", the sentence for a refusal, or
// "Nieczytelna odpowiedz serwera: {}".
Result<Json> json_answer(std::string_view url, const Result<HttpResponse>& response);

// The sentence for a refused request: the service's code from the table, else by status.
std::string api_error_message(long status, std::string_view body);
// The body's `code` when the body is an object whose code is a text.
std::optional<std::string> read_error_code(std::string_view body);
// The key's text when the value is an object holding a text there; anything else counts as absent.
std::optional<std::string> reply_text(const Json& reply, const char* key);

// The reply parsed as JSON, or "Nieczytelna odpowiedz serwera: {}".
Result<Json> json_reply_or_error(std::string_view body);
// "Brak polaczenia z {url}: {error}", the address without user information.
std::string no_connection_text(std::string_view url, std::string_view error);

}  // namespace velmora::cloud
