#include "cloud/pairing.h"

#include "cloud/api.h"
#include "cloud/cloud_state.h"
#include "cloud/device_key.h"
#include "cloud/replies.h"
#include "cloud/status.h"
#include "cloud/stored.h"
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

// Writes the new pairing over what was read at the start, keeping address and channel.
Result<void> store_pairing(App& app, Stored stored, const Identity& identity,
                           const std::string& public_key) {
  stored.connector_id = identity.connector_id;
  stored.public_key = public_key;
  stored.identity = identity;
  return save_stored(app, stored);
}

}  // namespace

Result<Json> request_pairing(App& app) {
  Stored stored = load_stored(app);
  auto key = VV_TRY(load_or_create_device_key(app));
  Json description = device_description(key);
  auto client = VV_TRY(build_http_client());
  auto reply = VV_TRY(api_post_json(client, api_url_or_default(stored) + "/v1/connector/pairings",
                                    std::nullopt, description));
  auto started = VV_TRY(read_pairing_reply(reply));
  with_cloud_state([&](CloudState& s) {
    s.pending_pairing = PendingPairing{started.pairing_id, started.poll_secret};
  });
  return std::move(started.code);
}

Result<Json> poll_pairing(App& app) {
  auto pending = with_cloud_state([](CloudState& s) { return s.pending_pairing; });
  if (!pending) return fail("Nie ma rozpoczetego parowania.");
  Stored stored = load_stored(app);
  auto client = VV_TRY(build_http_client());
  std::string url = fill("{}/v1/connector/pairings/{}/poll", api_url_or_default(stored),
                         encode_path_segment(pending->pairing_id));
  auto reply =
      VV_TRY(api_post_json(client, url, std::nullopt, Json{{"pollSecret", pending->poll_secret}}));

  auto polled = VV_TRY(read_poll_reply(reply));
  Json answer = Json::object();
  answer["status"] = polled.status;
  answer["identity"] = nullptr;
  if (!polled.identity) return answer;
  const Identity& identity = *polled.identity;
  auto key = VV_TRY(load_or_create_device_key(app));
  VV_TRY(store_pairing(app, stored, identity, key.public_key_text()));
  with_cloud_state([](CloudState& s) { s.pending_pairing.reset(); });
  mark_connected(app, identity);
  answer["identity"] = write_identity(identity);
  return answer;
}

Result<Json> enroll_with_code(App& app, const std::string& code) {
  Stored stored = load_stored(app);
  auto key = VV_TRY(load_or_create_device_key(app));
  auto client = VV_TRY(build_http_client());
  Json body = device_description(key);
  body["code"] = std::string(trim(code));
  auto reply = VV_TRY(api_post_json(client, api_url_or_default(stored) + "/v1/connector/enroll",
                                    std::nullopt, body));
  auto identity = VV_TRY(read_enroll_reply(reply));
  VV_TRY(store_pairing(app, stored, identity, key.public_key_text()));
  mark_connected(app, identity);
  return write_identity(identity);
}

}  // namespace velmora::cloud
