/*
 * Defines update_startup with an empty body that ignores the handle.
 */
#include "update/commands.h"

namespace velmora::update {

void update_startup(App&) {}

}  // namespace velmora::update
