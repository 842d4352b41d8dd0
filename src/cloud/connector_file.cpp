#include "cloud/connector_file.h"

#include <unistd.h>

#include <mutex>

#include "cloud/cloud_state.h"
#include "cloud/device_key.h"
#include "common/config_dir.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

std::mutex& connector_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<void> write_stored(const App& app, const Stored& stored) {
  auto dir = VV_TRY(config_dir(app));
  auto written = write_file(dir / kConnectorFile, stored_to_text(stored));
  if (!written) return fail(fill("Nie moge zapisac konfiguracji: {}", written.error()));
  return {};
}

}  // namespace

Result<void> save_stored(const App& app, const Stored& stored) {
  std::lock_guard lock(connector_file_mutex());
  return write_stored(app, stored);
}

Result<Stored> change_stored(const App& app, const StoredChange& change) {
  std::lock_guard lock(connector_file_mutex());
  Stored stored = load_stored(app);
  VV_TRY(change(stored));
  VV_TRY(write_stored(app, stored));
  return stored;
}

Result<bool> forget_stored_pairing(App& app, const std::optional<std::string>& only_for) {
  std::lock_guard lock(connector_file_mutex());
  Stored loaded = load_stored(app);
  if (only_for && loaded.connector_id != only_for) return false;
  // connector.json goes first: a crash between the two steps then leaves an unpaired computer
  // with a spare key, never a pairing whose key is gone. When it cannot be saved the pairing
  // stays whole, key included: deleting the key alone would leave a pairing that cannot sign.
  Stored kept;
  kept.api_url = loaded.api_url;
  kept.update_channel = loaded.update_channel;
  VV_TRY(write_stored(app, kept));
  if (auto path = device_key_path(app)) ::unlink(path->c_str());
  with_cloud_state([](CloudState& s) {
    s.access_token.reset();
    s.pending_pairing.reset();
  });
  app.set_tray_status(TrayStatus::Unpaired, std::nullopt);
  return true;
}

void show_tray_for(App& app, const std::optional<std::string>& connector, TrayStatus status,
                   const std::optional<std::string>& organisation) {
  std::lock_guard lock(connector_file_mutex());
  const auto stored = load_stored(app).connector_id;
  if (stored == connector) {
    app.set_tray_status(status, organisation);
  } else if (!stored) {
    app.set_tray_status(TrayStatus::Unpaired, std::nullopt);
  }
}

}  // namespace velmora::cloud
