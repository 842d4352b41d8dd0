#include <unistd.h>

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/cloud_state.h"

namespace velmora::cloud {

void forget_pairing(App& app) {
  // connector.json goes first: a crash between the two steps then leaves an unpaired computer
  // with a spare key, never a pairing whose key is gone.
  Stored loaded = load_stored(app);
  Stored kept;
  kept.api_url = loaded.api_url;
  kept.update_channel = loaded.update_channel;
  (void)save_stored(app, kept);
  if (auto path = device_key_path(app)) ::unlink(path->c_str());
  with_cloud_state([](CloudState& s) {
    s.access_token.reset();
    s.pending_pairing.reset();
  });
  app.set_tray_status(TrayStatus::Unpaired, std::nullopt);
}

bool handle_revoked(App& app, std::string_view body) {
  if (read_error_code(body) != "CONNECTOR_REVOKED") return false;
  forget_pairing(app);
  app.emit("cloud:changed", Json(kRevokedText));
  return true;
}

}  // namespace velmora::cloud
