#include "update/commands.h"
#include "update/install_gate.h"

namespace velmora::update {

// Runs on the blocking pool; after a successful install the program restarts instead of answering.
Answer update_restart_now(App& app) {
  if (auto text = update_install_gate(app, InstallTrigger::User)) return fail(std::move(*text));
  return Json(nullptr);
}

void tray_update_restart_thread(App& app) { (void)update_install_gate(app, InstallTrigger::User); }

}  // namespace velmora::update
