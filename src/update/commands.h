#pragma once

#include "common/app.h"
#include "common/command.h"

// The update commands as the router runs them.
namespace velmora::update {

Answer update_status(App& app);
Answer update_check_now(App& app);
Answer update_restart_now(App& app);

// Body of the update start-up thread: start-up check and install, then the fiscal worker
// threads, then the scheduler. Never returns.
[[noreturn]] void update_startup(App& app);

// Body of the thread that the tray's update item starts: one install attempt for the user; a
// refusal is dropped (the update status shows it).
void tray_update_restart_thread(App& app);

}  // namespace velmora::update
