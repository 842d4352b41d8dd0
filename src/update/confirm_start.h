#pragma once

#include "common/app.h"
#include "common/result.h"
#include "update/install_layout.h"

namespace velmora::update {

// Removes every version folder but the ones that current and previous name.
Result<void> remove_old_versions(const InstallLayout& layout);

// After a minute with the threads up: records in update.json that the running version started
// well (the launcher then stops watching it), and, when the running copy is current's, removes
// the version folders that nothing names any more.
void confirm_start(App& app);

}  // namespace velmora::update
