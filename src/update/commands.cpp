#include "update/commands.h"

#include "update/updater_state.h"

namespace velmora::update {

Answer update_status(App& app) { return update_status_to_json(update_status_snapshot(app)); }

}  // namespace velmora::update
