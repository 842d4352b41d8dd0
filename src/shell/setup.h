#pragma once

#include <filesystem>
#include <functional>

#include "common/app.h"
#include "common/result.h"
#include "shell/events.h"

namespace velmora::shell {

// What the setup step needs of the desktop besides the application handle.
struct SetupPlatform {
  std::function<Result<std::filesystem::path>()> executable_path;
  // Builds the tray menu without an offer and the tray icon "main-tray" with it.
  std::function<Result<void>()> build_tray;
  // Without a tray on the desktop the main window is the only way in, so it is shown at start.
  bool tray_available = true;
  ThreadStarter start_thread = start_detached;
};

// The one-time setup on the main thread: search path, tray, first tray status, main window,
// the job file, then the heartbeat and update threads (the update thread starts the fiscal
// worker threads). An error abandons start-up.
Result<void> app_setup(App& app, const SetupPlatform& platform);

}  // namespace velmora::shell
