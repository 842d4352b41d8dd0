#include "cloud/access_token.h"
#include "cloud/cloud_state.h"
#include "cloud/connection.h"
#include "cloud/connector_file.h"
#include "common/text.h"

namespace velmora::cloud {

Result<CloudStatus> set_api_url(App& app, std::string_view url, Clock& clock) {
  std::string_view address = trim(url);
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return fail("Adres musi zaczynac sie od https://");
  }
  VV_TRY(change_stored(app, [&](Stored& stored) -> Result<void> {
    stored.api_url = std::string(address);
    return {};
  }));
  // A token belongs to the server that issued it.
  with_cloud_state([](CloudState& s) { s.access_token.reset(); });
  return refresh_connector_info(app, clock);
}

Result<void> unpair_connector(App& app, Clock& clock) {
  if (auto service = ServiceClient::create(app, clock); service && service->paired()) {
    // The local pairing goes whatever the service says; its answer is not even read.
    (void)service->send({.method = "DELETE", .path = "/v1/connector/self", .read_reply = false});
  }
  return forget_pairing(app);
}

}  // namespace velmora::cloud
