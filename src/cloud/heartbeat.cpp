#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/connection.h"
#include "cloud/device_key.h"

namespace velmora::cloud {
namespace {

// True when the service answered below 400.
bool send_beat(App& app, const Stored& stored, Clock& clock) {
  auto token = get_access_token(app, stored, clock);
  if (!token) return false;
  auto client = build_http_client();
  if (!client) return false;
  Json body = Json::object();
  body["appVersion"] = app_version();
  body["machineName"] = host_name();
  body["os"] = system_text();
  HttpRequest request{.method = "POST",
                      .url = api_url_or_default(stored) + "/v1/connector/heartbeat",
                      .body = to_compact(body)};
  request.header("Content-Type", "application/json");
  add_bearer_auth(request, *token);
  auto response = client->send(request);
  if (!response) return false;
  if (response->status >= 400) {
    handle_revoked(app, response->body);
    return false;
  }
  return true;
}

}  // namespace

void heartbeat_beat(App& app, Clock& clock) {
  Stored stored = load_stored(app);
  if (!stored.connector_id) return;
  if (send_beat(app, stored, clock)) {
    mark_connected(app, stored.identity);
  } else {
    mark_offline(app);
  }
}

void heartbeat_loop(App& app, Clock& clock) {
  while (true) {
    clock.sleep_for(std::chrono::seconds(60));
    heartbeat_beat(app, clock);
  }
}

}  // namespace velmora::cloud
