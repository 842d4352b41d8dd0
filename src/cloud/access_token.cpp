#include "cloud/access_token.h"

#include <limits>

#include "build_config.h"
#include "cloud/api.h"
#include "cloud/base64url.h"
#include "cloud/cloud_state.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

std::string assertion_audience() { return fill("{}/connector-token", build::kServiceDomain); }

// A signed decimal number: an optional sign, then digits only.
std::optional<int64_t> signed_number(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

Clock::Monotonic expiry_after(Clock::Monotonic now, int64_t seconds) {
  auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::Monotonic::max() - now);
  if (seconds >= room.count()) return Clock::Monotonic::max();
  return now + std::chrono::seconds(seconds);
}

}  // namespace

int64_t unix_now(const Clock& clock) {
  int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

std::optional<int64_t> parse_server_time(std::string_view body) {
  auto json = parse_json(body, DuplicateKeys::KeepLast);
  if (!json || !json->is_object()) return std::nullopt;
  auto details = json->find("details");
  if (details == json->end() || !details->is_object()) return std::nullopt;
  auto time = details->find("serverTime");
  if (time == details->end() || !time->is_string()) return std::nullopt;
  const auto& text = time->get_ref<const std::string&>();
  if (text.size() < 19) return std::nullopt;
  // Byte positions of YYYY-MM-DDTHH:MM:SS; separators and any suffix are not looked at.
  constexpr std::pair<size_t, size_t> kPieces[] = {{0, 4},  {5, 2},  {8, 2},
                                                   {11, 2}, {14, 2}, {17, 2}};
  int64_t v[6];
  for (size_t i = 0; i < 6; ++i) {
    auto piece = signed_number(std::string_view(text).substr(kPieces[i].first, kPieces[i].second));
    if (!piece) return std::nullopt;
    v[i] = *piece;
  }
  return days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

int64_t token_cache_seconds(const Json& reply) {
  constexpr int64_t kUnknown = 840;
  if (!reply.is_object()) return kUnknown;
  auto it = reply.find("expiresIn");
  if (it == reply.end() || !it->is_number_integer()) return kUnknown;
  int64_t n;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return kUnknown;
    n = static_cast<int64_t>(u);
  } else {
    n = it->get<int64_t>();
  }
  return n >= 121 ? n - 60 : 60;
}

Result<std::string> build_assertion(const std::string& connector_id, const DeviceKey& key,
                                    int64_t iat) {
  auto jti = random_bytes(16);
  if (!jti) return std::move(jti).take_error();
  // Keys in ascending order, as the service rebuilds them.
  Json header = Json::object();
  header["alg"] = "EdDSA";
  header["kid"] = connector_id;
  header["typ"] = "JWT";
  Json claims = Json::object();
  claims["aud"] = assertion_audience();
  claims["exp"] = iat + 60;
  claims["fingerprint"] = device_fingerprint();
  claims["iat"] = iat;
  claims["iss"] = connector_id;
  claims["jti"] = hex_lower(*jti);
  claims["sub"] = connector_id;
  claims["version"] = app_version();
  std::string input =
      base64url_encode(to_compact(header)) + "." + base64url_encode(to_compact(claims));
  auto signature = key.sign(input);
  if (!signature) return std::move(signature).take_error();
  return input + "." + base64url_encode(*signature);
}

Result<TokenReply> post_assertion(HttpClient& client, const std::string& token_url,
                                  const std::string& connector_id, const DeviceKey& key,
                                  int64_t clock_offset, const Clock& clock) {
  auto assertion = build_assertion(connector_id, key, unix_now(clock) + clock_offset);
  if (!assertion) return std::move(assertion).take_error();
  Json body = Json::object();
  body["assertion"] = *assertion;
  HttpRequest request{.method = "POST", .url = token_url, .body = to_compact(body)};
  request.header("Content-Type", "application/json");
  auto response = client.send(request);
  if (!response) return fail(no_connection_text(token_url, response.error()));
  return TokenReply{response->status, std::move(response->body)};
}

Result<std::string> get_access_token(App& app, const Stored& stored, Clock& clock) {
  if (!stored.connector_id) return fail(kNotPairedYet);
  const std::string& connector_id = *stored.connector_id;
  auto cached = with_cloud_state([&](CloudState& s) -> std::optional<std::string> {
    if (s.access_token && clock.monotonic() < s.token_expiry) return s.access_token;
    return std::nullopt;
  });
  if (cached) return *cached;

  auto key = load_or_create_device_key(app);
  if (!key) return std::move(key).take_error();
  auto client = build_http_client();
  if (!client) return std::move(client).take_error();
  std::string url = api_url_or_default(stored) + "/v1/connector/token";
  int64_t offset = with_cloud_state([](CloudState& s) { return s.clock_offset; });

  auto reply = post_assertion(*client, url, connector_id, *key, offset, clock);
  if (!reply) return std::move(reply).take_error();
  if (reply->status >= 400 && read_error_code(reply->body) == "CONNECTOR_CLOCK_SKEW") {
    if (auto server = parse_server_time(reply->body)) {
      offset = *server - unix_now(clock);
      with_cloud_state([&](CloudState& s) { s.clock_offset = offset; });
      reply = post_assertion(*client, url, connector_id, *key, offset, clock);
      if (!reply) return std::move(reply).take_error();
    }
  }
  if (reply->status >= 400) {
    if (handle_revoked(app, reply->body)) return fail(kRevokedText);
    return fail(api_error_message(reply->status, reply->body));
  }

  auto json = json_reply_or_error(reply->body);
  if (!json) return std::move(json).take_error();
  auto token = json->is_object() ? json->find("accessToken") : json->end();
  if (token == json->end() || !token->is_string()) return fail(kNoTokenText);
  std::string access = token->get<std::string>();
  auto expiry = expiry_after(clock.monotonic(), token_cache_seconds(*json));
  with_cloud_state([&](CloudState& s) {
    s.access_token = access;
    s.token_expiry = expiry;
  });
  return access;
}

Result<std::string> current_access_token(App& app, Clock& clock) {
  return get_access_token(app, load_stored(app), clock);
}

}  // namespace velmora::cloud
