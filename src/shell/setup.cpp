#include "shell/setup.h"

#include "cloud/commands.h"
#include "cloud/stored.h"
#include "fiscal/job_poller.h"
#include "shell/path_env.h"
#include "update/commands.h"

namespace velmora::shell {

Result<void> app_setup(App& app, const SetupPlatform& platform) {
  if (auto resources = app.resource_dir()) prepend_to_path(*resources / "fbclient");
  if (auto exe = platform.executable_path(); exe && exe->has_parent_path()) {
    prepend_to_path(exe->parent_path() / "fbclient");
    prepend_to_path(exe->parent_path());
  }

  VV_TRY(platform.build_tray());

  const bool paired = cloud::load_stored(app).connector_id.has_value();
  app.set_tray_status(paired ? TrayStatus::Offline : TrayStatus::Unpaired, std::nullopt);
  if (!cloud::load_stored(app).connector_id || !platform.tray_available) app.show_main_window();

  // The queue of unsent results and the receipt in flight are known before any thread runs, so
  // an update started now never drops them.
  fiscal::restore_fiscal_jobs(app);
  platform.start_thread([&app] { cloud::heartbeat_loop(app); });
  // The update thread starts the job poller and the WebSocket wake-up after its start-up phase.
  platform.start_thread([&app] { update::update_startup(app); });
  return {};
}

}  // namespace velmora::shell
