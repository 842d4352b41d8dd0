/*
 * Adapts cloud operations to router answers. status_answer passes a failure through as the answer
 * and otherwise serializes the status. Unpairing reports the refreshed status only after
 * unpair_connector succeeds, because VV_TRY returns its error first.
 */
#include "cloud/commands.h"

#include "cloud/connection.h"
#include "cloud/pairing.h"
#include "cloud/status.h"

namespace velmora::cloud {
namespace {

Answer status_answer(Result<CloudStatus> status) {
  if (!status) return std::move(status).take_error();
  return serialize_cloud_status(*status);
}

}  // namespace

Answer cloud_status(App& app) { return status_answer(refresh_connector_info(app)); }

Answer cloud_set_api_url(App& app, const Json& url) {
  return status_answer(set_api_url(app, read_text_arg(url)));
}

Answer cloud_request_pairing(App& app) { return request_pairing(app); }

Answer cloud_poll_pairing(App& app) { return poll_pairing(app); }

Answer cloud_pair_with_code(App& app, const Json& code) {
  return enroll_with_code(app, read_text_arg(code));
}

Answer cloud_unpair(App& app) {
  VV_TRY(unpair_connector(app));
  return status_answer(refresh_connector_info(app));
}

// The one-argument form runs the loop on the system clock.
void heartbeat_loop(App& app) { heartbeat_loop(app, system_clock()); }

}  // namespace velmora::cloud
