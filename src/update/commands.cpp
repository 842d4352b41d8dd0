#include "update/commands.h"

#include "update/startup.h"
#include "update/updater_state.h"

namespace velmora::update {

Answer update_status(App& app) { return update_status_to_json(update_status_snapshot(app)); }

// Runs on the blocking pool; the answer comes when the whole cycle, download included, has ended.
Answer update_check_now(App& app) {
  if (!update_check_now_blocking(app)) return fail("Sprawdzanie już trwa.");
  return update_status_to_json(update_status_snapshot(app));
}

void update_startup(App& app) {
  const UpdateThreadOptions options;
  update_loop(app, run_update_startup_phase(app, options), options);
}

}  // namespace velmora::update
