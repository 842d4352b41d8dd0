#pragma once

#include <cstdint>
#include <string>

#include "common/app.h"

namespace velmora::update {

// After a failed check: starts the seven-day count in update.json when nothing is recorded, then
// sets "offline", "error" or (with a downloaded update waiting) "ready".
void note_check_failure(App& app, const std::string& error, int64_t now);

}  // namespace velmora::update
