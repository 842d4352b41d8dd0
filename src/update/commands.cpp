#include "update/commands.h"

#include <mutex>

#include "update/cycle.h"
#include "update/updater_state.h"

namespace velmora::update {

Answer update_status(App& app) { return update_status_to_json(update_status_snapshot(app)); }

// Runs on the blocking pool; the answer comes when the whole cycle, download included, has ended.
Answer update_check_now(App& app) {
  std::unique_lock lock(updater_state().update_lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail("Sprawdzanie już trwa.");
  run_update_cycle(app);
  lock.unlock();
  return update_status_to_json(update_status_snapshot(app));
}

}  // namespace velmora::update
