#include "cloud/status.h"

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/device_key.h"
#include "cloud/replies.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// The reason the check failed, or nothing when the service accepted the connector.
std::optional<std::string> check_self(App& app, const Stored& stored, CloudStatus& status,
                                      Clock& clock) {
  auto token = get_access_token(app, stored, clock);
  if (!token) return token.error();
  auto client = build_http_client();
  if (!client) return client.error();
  HttpRequest request{.method = "GET", .url = status.api_url + "/v1/connector/self"};
  add_bearer_auth(request, *token);
  auto response = client->send(request);
  if (!response) return fill("Brak polaczenia z serwerem: {}", response.error());
  if (response->status < 200 || response->status > 299) {
    handle_revoked(app, response->body);
    return api_error_message(response->status, response->body);
  }
  auto reply = parse_json(response->body, DuplicateKeys::Refuse);
  if (!reply) return reply.error();
  if (!status.identity) return std::string("Brak zapisanej tozsamosci urzadzenia.");
  refresh_identity(*status.identity, *reply);
  return std::nullopt;
}

}  // namespace

void mark_offline(App& app) {
  bool paired = load_stored(app).connector_id.has_value();
  app.set_tray_status(paired ? TrayStatus::Offline : TrayStatus::Unpaired, std::nullopt);
}

void mark_connected(App& app, const std::optional<Identity>& identity) {
  app.set_tray_status(TrayStatus::Connected,
                      identity ? std::optional(identity->organization_name) : std::nullopt);
}

Result<CloudStatus> refresh_connector_info(App& app, Clock& clock) {
  Stored stored = load_stored(app);
  auto key = VV_TRY(load_or_create_device_key(app));

  CloudStatus status;
  status.api_url = api_url_or_default(stored);
  status.paired = stored.connector_id.has_value();
  status.identity = stored.identity;
  status.key_storage = key.key_storage();
  if (!status.paired) {
    status.message = kNotPairedText;
    app.set_tray_status(TrayStatus::Unpaired, std::nullopt);
    return status;
  }
  if (auto failure = check_self(app, stored, status, clock)) {
    status.identity = stored.identity;
    status.message = *failure;
    mark_offline(app);
    return status;
  }
  status.online = true;
  status.message = fill("Polaczono z lecznica {}.", status.identity->organization_name);
  mark_connected(app, status.identity);
  return status;
}

Json serialize_cloud_status(const CloudStatus& status) {
  Json out = Json::object();
  out["api_url"] = status.api_url;
  out["paired"] = status.paired;
  out["identity"] = status.identity ? write_identity(*status.identity) : Json(nullptr);
  out["key_storage"] = status.key_storage;
  out["online"] = status.online;
  out["message"] = status.message;
  return out;
}

}  // namespace velmora::cloud
