#include "common/pending.h"
#include "update/commands.h"

namespace velmora::update {

Answer update_restart_now(App&) { return not_yet_available("update_restart_now"); }
void update_startup(App&) {}
void tray_update_restart_thread(App&) {}

}  // namespace velmora::update
