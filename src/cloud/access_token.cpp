/*
 * Gets the connector's access token from the service and caches it in the shared cloud state. On a
 * cache miss it signs a short-lived EdDSA assertion with the device key and posts it to the token
 * URL. A clock-skew error leads to one resend using the server's time, and that offset is stored
 * for later assertions. The token is cached with its connector id, URL and expiry. The expiry is
 * kept in boot time, so a reboot makes the cached token stale.
 */
#include "cloud/access_token.h"

#include <limits>

#include "build_config.h"
#include "cloud/api.h"
#include "cloud/base64url.h"
#include "cloud/cloud_state.h"
#include "cloud/replies.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

std::string assertion_audience() { return fill("{}/connector-token", build::kServiceDomain); }

// Adds `seconds` to the time since boot, saturating at the largest value instead of overflowing.
// For example, 5000 ms since boot plus 3600 s gives 3,605,000 ms.
BootTime expiry_after(BootTime now, int64_t seconds) {
  using std::chrono::milliseconds;
  const int64_t room = milliseconds::max().count() - now.since_boot.count();
  if (seconds >= room / 1000) {
    now.since_boot = milliseconds::max();
  } else {
    now.since_boot += std::chrono::seconds(seconds);
  }
  return now;
}

// A boot time that cannot be read, or one of another boot, never finds a token fresh.
bool before_expiry(const BootTime& now, const BootTime& expiry) {
  return !now.boot_id.empty() && now.boot_id == expiry.boot_id &&
         now.since_boot < expiry.since_boot;
}

}  // namespace

// A clock reading before the epoch counts as 0. Milliseconds are cut down to whole seconds.
int64_t unix_now(const Clock& clock) {
  int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

Result<std::string> build_assertion(const std::string& connector_id, const DeviceKey& key,
                                    int64_t iat) {
  // The 16 random bytes become a 32-character hex id, which makes each assertion unique.
  auto jti = VV_TRY(random_bytes(16));
  // Keys in ascending order, as the service rebuilds them.
  Json header = Json::object();
  header["alg"] = "EdDSA";
  header["kid"] = connector_id;
  header["typ"] = "JWT";
  Json claims = Json::object();
  claims["aud"] = assertion_audience();
  // The assertion is valid for 60 seconds from its issue time.
  claims["exp"] = iat + 60;
  claims["fingerprint"] = device_fingerprint();
  claims["iat"] = iat;
  claims["iss"] = connector_id;
  claims["jti"] = hex_lower(jti);
  claims["sub"] = connector_id;
  claims["version"] = app_version();
  std::string input =
      base64url_encode(to_compact(header)) + "." + base64url_encode(to_compact(claims));
  // The signature covers the base64url header and claims joined by a dot, which is the same text
  // that is sent.
  auto signature = VV_TRY(key.sign(input));
  return input + "." + base64url_encode(signature);
}

Result<TokenReply> post_assertion(HttpClient& client, const std::string& token_url,
                                  const std::string& connector_id, const DeviceKey& key,
                                  int64_t clock_offset, const Clock& clock) {
  auto assertion = VV_TRY(build_assertion(connector_id, key, unix_now(clock) + clock_offset));
  Json body = Json::object();
  body["assertion"] = assertion;
  HttpRequest request{.method = "POST", .url = token_url, .body = to_compact(body)};
  request.header("Content-Type", "application/json");
  auto response = client.send(request);
  // Only a failure to reach the server is an error here. An HTTP error status comes back as a
  // TokenReply for the caller to inspect.
  if (!response) return fail(no_connection_text(token_url, response.error()));
  return TokenReply{response->status, std::move(response->body)};
}

namespace {

Result<std::string> token_for(App& app, const Stored& stored, HttpClient* kept, Clock& clock) {
  if (!stored.connector_id) return fail(kNotPairedYet);
  const std::string& connector_id = *stored.connector_id;
  const std::string url = api_url_or_default(stored) + "/v1/connector/token";
  // A cached token is used only if it has not expired and was issued for this connector and this
  // URL. Changing either forces a new request.
  auto cached = with_cloud_state([&](CloudState& s) -> std::optional<std::string> {
    if (s.access_token && before_expiry(clock.boot_time(), s.token_expiry) &&
        s.token_connector == connector_id && s.token_url == url) {
      return s.access_token;
    }
    return std::nullopt;
  });
  if (cached) return *cached;

  auto key = VV_TRY(load_or_create_device_key(app));
  std::optional<HttpClient> own;
  // Uses the caller's client when one is given. Otherwise it builds a client that lives only for
  // this call.
  if (!kept) own.emplace(VV_TRY(build_http_client()));
  HttpClient& client = kept ? *kept : *own;
  int64_t offset = with_cloud_state([](CloudState& s) { return s.clock_offset; });

  auto reply = VV_TRY(post_assertion(client, url, connector_id, key, offset, clock));
  if (reply.status >= 400 && read_error_code(reply.body) == "CONNECTOR_CLOCK_SKEW") {
    if (auto server = parse_server_time(reply.body)) {
      // The offset is the server's time minus the local time. For example, server 1000 and local
      // 970 give +30 s. It is stored, and the assertion is resent once. If the server's time
      // cannot be parsed, the first reply stands.
      offset = *server - unix_now(clock);
      with_cloud_state([&](CloudState& s) { s.clock_offset = offset; });
      reply = VV_TRY(post_assertion(client, url, connector_id, key, offset, clock));
    }
  }
  if (reply.status >= 400) {
    // A reply that marks the connector revoked is turned into a revoked error. Any other error
    // status becomes the API's error message.
    if (handle_revoked(app, connector_id, reply.body)) return fail(kRevokedText);
    return fail(api_error_message(reply.status, reply.body));
  }

  auto json = VV_TRY(json_reply_or_error(reply.body));
  auto token = access_token_of(json);
  if (!token) return fail(kNoTokenText);
  std::string access = std::move(*token);
  // The token's lifetime is taken from the reply and counted from the current boot time.
  auto expiry = expiry_after(clock.boot_time(), token_cache_seconds(json));
  with_cloud_state([&](CloudState& s) {
    s.access_token = access;
    s.token_expiry = expiry;
    s.token_connector = connector_id;
    s.token_url = url;
  });
  return access;
}

}  // namespace

Result<std::string> get_access_token(App& app, const Stored& stored, Clock& clock) {
  return token_for(app, stored, nullptr, clock);
}

Result<std::string> get_access_token(App& app, const Stored& stored, HttpClient& client,
                                     Clock& clock) {
  return token_for(app, stored, &client, clock);
}

Result<std::string> current_access_token(App& app, Clock& clock) {
  return get_access_token(app, load_stored(app), clock);
}

}  // namespace velmora::cloud
