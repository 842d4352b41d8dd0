#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/cloud_state.h"
#include "cloud/connection.h"
#include "common/text.h"

namespace velmora::cloud {

Result<CloudStatus> set_api_url(App& app, std::string_view url, Clock& clock) {
  std::string_view address = trim(url);
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return fail("Adres musi zaczynac sie od https://");
  }
  Stored stored = load_stored(app);
  stored.api_url = std::string(address);
  VV_TRY(save_stored(app, stored));
  // A token belongs to the server that issued it.
  with_cloud_state([](CloudState& s) { s.access_token.reset(); });
  return refresh_connector_info(app, clock);
}

Result<void> unpair_connector(App& app, Clock& clock) {
  Stored stored = load_stored(app);
  if (stored.connector_id) {
    if (auto token = get_access_token(app, stored, clock)) {
      if (auto client = build_http_client()) {
        HttpRequest request{.method = "DELETE",
                            .url = api_url_or_default(stored) + "/v1/connector/self"};
        add_bearer_auth(request, *token);
        (void)client->send(request);  // the local pairing goes whatever the service says
      }
    }
  }
  return forget_pairing(app);
}

}  // namespace velmora::cloud
