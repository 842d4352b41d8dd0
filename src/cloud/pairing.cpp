/*
 * Pairs the connector with the service by either of two roads. Both send the device description
 * with its public key and no token. request_pairing starts a pairing and keeps its id and poll
 * secret in the cloud state, and poll_pairing must follow it until a reply names an identity.
 * enroll_with_code pairs in one request from a typed code. Both roads end in store_pairing, which
 * writes connector.json and sets the tray.
 */
#include "cloud/pairing.h"

#include "cloud/cloud_state.h"
#include "cloud/connector_file.h"
#include "cloud/device_key.h"
#include "cloud/replies.h"
#include "cloud/service_client.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

Json device_description(const DeviceKey& key) {
  Json d = Json::object();
  d["appVersion"] = app_version();
  d["fingerprint"] = device_fingerprint();
  d["machineName"] = host_name();
  d["os"] = system_text();
  d["publicKey"] = key.public_key_text();
  return d;
}

// Writes the new pairing into connector.json as it is now, keeping address and channel, and
// shows it in the tray while it is still the stored one.
Result<void> store_pairing(App& app, const Identity& identity, const std::string& public_key) {
  VV_TRY(change_stored(app, [&](Stored& stored) -> Result<void> {
    stored.connector_id = identity.connector_id;
    stored.public_key = public_key;
    stored.identity = identity;
    return {};
  }));
  show_tray_for(app, identity.connector_id, TrayStatus::Connected, identity.organization_name);
  return {};
}

// Pairing requests carry no token: the service knows the device by its key and description.
ServiceRequest pairing_request(std::string path, const Json& body) {
  return {.method = "POST",
          .path = std::move(path),
          .body = to_compact(sorted_keys(body)),
          .with_token = false};
}

}  // namespace

Result<Json> request_pairing(App& app) {
  Stored stored = load_stored(app);
  auto key = VV_TRY(load_or_create_device_key(app));
  Json description = device_description(key);
  auto service = VV_TRY(ServiceClient::create(app, std::move(stored)));
  auto reply = VV_TRY(service.send_json(pairing_request("/v1/connector/pairings", description)));
  auto started = VV_TRY(read_pairing_reply(reply));
  with_cloud_state([&](CloudState& s) {
    s.pending_pairing = PendingPairing{started.pairing_id, started.poll_secret};
  });
  return std::move(started.code);
}

Result<Json> poll_pairing(App& app) {
  auto pending = with_cloud_state([](CloudState& s) { return s.pending_pairing; });
  // Only a request_pairing made earlier in this process leaves a pairing to poll.
  if (!pending) return fail("Nie ma rozpoczetego parowania.");
  auto service = VV_TRY(ServiceClient::create(app));
  std::string path =
      fill("/v1/connector/pairings/{}/poll", encode_path_segment(pending->pairing_id));
  auto reply =
      VV_TRY(service.send_json(pairing_request(path, Json{{"pollSecret", pending->poll_secret}})));

  auto polled = VV_TRY(read_poll_reply(reply));
  Json answer = Json::object();
  answer["status"] = polled.status;
  answer["identity"] = nullptr;
  // Any reply without an identity returns {"status", "identity": null} and keeps the pending
  // pairing for the next poll.
  if (!polled.identity) return answer;
  const Identity& identity = *polled.identity;
  // The public key stored is the one loaded now from device.key, which matches the key sent with
  // the request as long as the file has not changed since.
  auto key = VV_TRY(load_or_create_device_key(app));
  VV_TRY(store_pairing(app, identity, key.public_key_text()));
  with_cloud_state([](CloudState& s) { s.pending_pairing.reset(); });
  answer["identity"] = write_identity(identity);
  return answer;
}

Result<Json> enroll_with_code(App& app, const std::string& code) {
  Stored stored = load_stored(app);
  auto key = VV_TRY(load_or_create_device_key(app));
  auto service = VV_TRY(ServiceClient::create(app, std::move(stored)));
  Json body = device_description(key);
  // Whitespace around a typed code is dropped before sending.
  body["code"] = std::string(trim(code));
  auto reply = VV_TRY(service.send_json(pairing_request("/v1/connector/enroll", body)));
  auto identity = VV_TRY(read_enroll_reply(reply));
  VV_TRY(store_pairing(app, identity, key.public_key_text()));
  return write_identity(identity);
}

}  // namespace velmora::cloud
