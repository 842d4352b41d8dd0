#include <unistd.h>

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/cloud_state.h"

namespace velmora::cloud {

Result<void> forget_pairing(App& app) {
  // connector.json goes first: a crash between the two steps then leaves an unpaired computer
  // with a spare key, never a pairing whose key is gone. When it cannot be saved the pairing
  // stays whole, key included: deleting the key alone would leave a pairing that cannot sign.
  Stored loaded = load_stored(app);
  Stored kept;
  kept.api_url = loaded.api_url;
  kept.update_channel = loaded.update_channel;
  VV_TRY(save_stored(app, kept));
  if (auto path = device_key_path(app)) ::unlink(path->c_str());
  with_cloud_state([](CloudState& s) {
    s.access_token.reset();
    s.pending_pairing.reset();
  });
  app.set_tray_status(TrayStatus::Unpaired, std::nullopt);
  return {};
}

bool handle_revoked(App& app, std::string_view body) {
  if (read_error_code(body) != "CONNECTOR_REVOKED") return false;
  (void)forget_pairing(app);  // a failed save leaves the pairing whole; the service says why
  app.emit("cloud:changed", Json(kRevokedText));
  return true;
}

}  // namespace velmora::cloud
