/*
 * Builds the connector's status for the pages and sets the tray to match. refresh_connector_info
 * reads the stored record and the device key, and stops early when unpaired. Otherwise it asks the
 * service about the connector itself, and check_self refreshes the identity from the reply. On any
 * failure the status keeps the stored identity, is shown offline, and carries the reason as its
 * message.
 */
#include "cloud/status.h"

#include "cloud/api.h"
#include "cloud/connector_file.h"
#include "cloud/device_key.h"
#include "cloud/replies.h"
#include "cloud/service_client.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// The reason the check failed, or nothing when the service accepted the connector.
std::optional<std::string> check_self(ServiceClient& service, CloudStatus& status) {
  auto reply = service.send({.path = "/v1/connector/self"});
  if (!reply) return reply.error();
  if (!reply->accepted()) {
    service.handle_revoked(reply->body);
    return api_error_message(reply->status, reply->body);
  }
  // Duplicate keys are refused here, while parse_server_time keeps the last one.
  auto json = parse_json(reply->body, DuplicateKeys::Refuse);
  if (!json) return json.error();
  // A paired record without an identity is a failure, so the online path below can rely on
  // status.identity.
  if (!status.identity) return std::string("Brak zapisanej tozsamosci urzadzenia.");
  refresh_identity(*status.identity, *json);
  return std::nullopt;
}

}  // namespace

Result<CloudStatus> refresh_connector_info(App& app, Clock& clock) {
  Stored stored = load_stored(app);
  // The key is loaded, or created, even when unpaired; a failure here fails the whole status.
  auto key = VV_TRY(load_or_create_device_key(app));

  CloudStatus status;
  status.api_url = api_url_or_default(stored);
  status.paired = stored.connector_id.has_value();
  status.identity = stored.identity;
  status.key_storage = key.key_storage();
  if (!status.paired) {
    status.message = kNotPairedText;
    show_tray_for(app, std::nullopt, TrayStatus::Unpaired);
    return status;
  }
  auto service = ServiceClient::create(app, stored, clock);
  auto failure = service ? check_self(*service, status) : service.error();
  if (failure) {
    status.identity = stored.identity;
    status.message = *failure;
    show_tray_for(app, stored.connector_id, TrayStatus::Offline);
    return status;
  }
  status.online = true;
  status.message = fill("Polaczono z lecznica {}.", status.identity->organization_name);
  show_tray_for(app, stored.connector_id, TrayStatus::Connected,
                status.identity->organization_name);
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
